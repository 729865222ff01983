// Title, author and language of a text book, from its name and first lines.
import { franc } from 'franc-min';
import { baseNameOfPath } from '../book/index.ts';
import { twoLetterLanguage } from './language/index.ts';

const HEAD = 1024;
const LANGUAGE_SAMPLE = 1000;

export function extractBookTitle(name: string): string {
  const base = baseNameOfPath(name);
  const bracketed = /《([^》]*)》/.exec(base);
  return bracketed ? bracketed[1]! : base.split('.')[0]!;
}

const AUTHOR_LINE = /^[ \t]*[【[]?作者[】\]]?[:： ](.*)$/m;
const SIGNED_LINE = /^[ \t]*[【[]?(.+?)\s+著[】\]]?[ \t]*$/m;
const EDGE_MARKS = /^[\p{P}\p{S}\s]+|[\p{P}\p{S}\s]+$/gu;

export function extractAuthor(text: string, fallback = ''): string {
  const head = text.slice(0, HEAD);
  const found = AUTHOR_LINE.exec(head)?.[1] ?? SIGNED_LINE.exec(head)?.[1] ?? '';
  return found.trim().replace(EDGE_MARKS, '') || fallback;
}

const HAN = /\p{Script=Han}/gu;
const LATIN = /\p{Script=Latin}/gu;
const KANA_OR_HANGUL = /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

// Text too short for the identifier can still be plainly Chinese; calling it
// English would have it read aloud by an English voice.
function isChineseScript(text: string): boolean {
  const han = text.match(HAN)?.length ?? 0;
  return han > 0 && han > (text.match(LATIN)?.length ?? 0) && !KANA_OR_HANGUL.test(text);
}

export function detectLanguage(text: string): string {
  const sample = text.slice(0, LANGUAGE_SAMPLE);
  try {
    return twoLetterLanguage(franc(sample)) ?? (isChineseScript(sample) ? 'zh' : 'en');
  } catch {
    console.warn('Language detection failed, defaulting to en.');
    return 'en';
  }
}

/** detectLanguage remembering its answer per opening: chapters often open alike. */
export function languageDetector(): (text: string) => string {
  const known = new Map<string, string>();
  return (text) => {
    const sample = text.slice(0, LANGUAGE_SAMPLE);
    let language = known.get(sample);
    if (language === undefined) known.set(sample, (language = detectLanguage(sample)));
    return language;
  };
}

export const bookLanguageOf = (text: string) => detectLanguage(text.slice(0, HEAD));
