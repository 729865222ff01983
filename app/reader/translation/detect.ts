// Language of a piece of text, as two-letter codes with the detector's scores.
import { francAll } from 'franc-min';
import { iso6393To1 } from 'iso-639-3';

const IGNORED = new Set(['und', 'mul', 'mis', 'zxx']);

// Individual languages the detector reports, folded into their macrolanguage
// before the two-letter table is asked.
const MACROLANGUAGES: Record<string, string> = {
  cmn: 'zho', arb: 'ara', arz: 'ara', ind: 'msa', zsm: 'msa', zlm: 'msa', nob: 'nor', nno: 'nor',
  pes: 'fas', quy: 'que', qug: 'que', swh: 'swa', fuv: 'ful', ckb: 'kur', uzn: 'uzb', azj: 'aze',
  plt: 'mlg', zyb: 'zha',
};


export interface DetectedLanguage {
  language: string;
  score: number;
}

export function toBaseCode(code: string): string {
  const folded = MACROLANGUAGES[code] ?? code;
  return iso6393To1[folded] ?? folded;
}

// One selection asks about the same sentence several times in a row.
let last: { sample: string; scores: [string, number][] } | null = null;

function scoresOf(sample: string): [string, number][] {
  if (last?.sample !== sample) last = { sample, scores: francAll(sample, { minLength: 1 }) as [string, number][] };
  return last.scores;
}

/** Candidates with a score of at least `minScore`, best first. */
export function detectLanguages(text: string, minScore = 0.1): DetectedLanguage[] {
  const sample = text.slice(0, 1000);
  if (!sample.trim()) return [];
  return scoresOf(sample)
    .filter(([code, score]) => !IGNORED.has(code) && score >= minScore)
    .map(([code, score]) => ({ language: toBaseCode(code), score }));
}

/** The best candidate at `minScore` or more, or null. */
export function detectLanguage(text: string, minScore = 0.1): DetectedLanguage | null {
  return detectLanguages(text, minScore)[0] ?? null;
}

export { baseLanguage, isChinese } from './languageCode.ts';
