// Cutting gathered text into one batch: at a sentence end near the target
// size, never inside a quotation, never through a surrogate pair.
import { bookTextLanguage, canonicalLocale } from './language.ts';

export interface SizeRecord {
  unit: 'character' | 'word';
  targetLength: number;
  maxLength: number;
}

/** A word target (normal reading uses 200), or a size record (multi-role reading). */
export type SizeSpec = number | SizeRecord;

export const MAX_BATCH_CHARS = 5000;

const OPENING = '《（【『「“‘([{［｛«‹';
const CLOSING = '》）】』」”’)]}］｝»›';
const CLOSER_OF = new Map([...OPENING].map((mark, i) => [mark, CLOSING[i]!]));
const CLOSERS = new Set(CLOSING);
const TOGGLES = new Set(['"', "'"]);
const LETTER = /[\p{L}\p{N}]/u;

/**
 * Whether the quotation marks are balanced at each asked position (ascending).
 * A single quote between two letters is an apostrophe ("don't"), not a mark.
 */
export function balanceAt(text: string, positions: readonly number[]): boolean[] {
  const open: string[] = [];
  let broken = false;
  let at = 0;
  return positions.map((position) => {
    for (; at < position && !broken; at++) {
      const ch = text[at]!;
      if (TOGGLES.has(ch)) {
        if (ch === "'" && LETTER.test(text[at - 1] ?? '') && LETTER.test(text[at + 1] ?? '')) continue;
        if (open.at(-1) === ch) open.pop();
        else open.push(ch);
      } else if (CLOSER_OF.has(ch)) open.push(CLOSER_OF.get(ch)!);
      else if (CLOSERS.has(ch)) {
        if (open.at(-1) === ch) open.pop();
        else broken = true;
      }
    }
    return !broken && open.length === 0;
  });
}

/** One character back rather than between the halves of a surrogate pair. */
export function surrogateSafe(text: string, index: number): number {
  const code = text.charCodeAt(index - 1);
  return index > 0 && index < text.length && code >= 0xd800 && code <= 0xdbff ? index - 1 : index;
}

function segmenter(language: string, granularity: 'sentence' | 'word'): Intl.Segmenter {
  const locale = canonicalLocale(language);
  const supported = Intl.Segmenter.supportedLocalesOf([locale]).length > 0;
  return new Intl.Segmenter(supported ? locale : 'en', { granularity });
}

export function countWords(text: string, language: string): number {
  let count = 0;
  for (const s of segmenter(language, 'word').segment(text)) if (s.isWordLike) count++;
  return count;
}

/** The end of the `n`th word, or `limit` when fewer words end before it. */
function endAfterWords(text: string, n: number, limit: number, language: string): number {
  let count = 0;
  for (const s of segmenter(language, 'word').segment(text)) {
    const end = s.index + s.segment.length;
    if (end > limit) break;
    if (s.isWordLike && ++count >= n) return end;
  }
  return limit;
}

/** A chosen sentence end, or the nearest balanced one after it, then before it. */
function balancedChoice(text: string, ends: readonly number[], chosen: number): number {
  const balanced = balanceAt(text, ends);
  if (balanced[chosen]) return ends[chosen]!;
  for (let i = chosen + 1; i < ends.length; i++) if (balanced[i]) return ends[i]!;
  for (let i = chosen - 1; i >= 0; i--) if (balanced[i]) return ends[i]!;
  return ends[chosen]!;
}

/** Whole sentences near `target` words, at most 5000 characters. */
export function cutTextNearWords(text: string, target: number, language?: string | null, bookKey?: string | null): string {
  const lang = canonicalLocale(bookTextLanguage(language, bookKey));
  const limit = surrogateSafe(text, Math.min(text.length, MAX_BATCH_CHARS));
  const ends: number[] = [];
  const counts: number[] = [];
  const words = segmenter(lang, 'word');
  let total = 0;
  for (const s of segmenter(lang, 'sentence').segment(text)) {
    const end = s.index + s.segment.length;
    if (end > limit) break;
    for (const w of words.segment(s.segment)) if (w.isWordLike) total++;
    ends.push(end);
    counts.push(total);
  }
  if (!ends.length) return text.slice(0, surrogateSafe(text, endAfterWords(text, target, limit, lang)));
  if (ends.at(-1) === text.length && total <= target) return text;
  let chosen = counts.findIndex((count) => count >= target);
  if (chosen < 0) chosen = ends.length - 1;
  else if (chosen > 0 && target - counts[chosen - 1]! < counts[chosen]! - target) chosen -= 1;
  return text.slice(0, balancedChoice(text, ends, chosen));
}

const CJK = new Set(['zh', 'ja', 'ko']);

/** How many of the ascending word ends lie at or before `end`. */
function wordsEndingBy(ends: readonly number[], end: number): number {
  let low = 0;
  let high = ends.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (ends[mid]! <= end) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** Cut by a size record; a number is a word target. */
export function cutTextToSpec(text: string, spec: SizeSpec, language?: string | null, bookKey?: string | null): string {
  if (typeof spec === 'number') return cutTextNearWords(text, spec, language, bookKey);
  const lang = canonicalLocale(bookTextLanguage(language, bookKey));
  const words = spec.unit === 'word';
  // Word ends once, so measuring each prefix is a search, not a new segmentation.
  const wordEnds: number[] = [];
  if (words) for (const s of segmenter(lang, 'word').segment(text)) if (s.isWordLike) wordEnds.push(s.index + s.segment.length);
  const measureAt = (end: number) => (words ? wordsEndingBy(wordEnds, end) : end);
  if (measureAt(text.length) <= spec.maxLength) return text;

  const sentenceEnd = CJK.has(lang.split('-')[0]!) ? /[。！？]+/g : /[.!?]+/g;
  const ends: number[] = [];
  for (const match of text.matchAll(sentenceEnd)) {
    const end = match.index + match[0].length;
    if (measureAt(end) > spec.maxLength) break;
    ends.push(end);
  }
  const balanced = balanceAt(text, ends);
  let best = -1;
  for (let i = 0; i < ends.length; i++) {
    if (!balanced[i]) continue;
    const distance = Math.abs(measureAt(ends[i]!) - spec.targetLength);
    const bestDistance = best < 0 ? Infinity : Math.abs(measureAt(best) - spec.targetLength);
    if (distance <= bestDistance) best = ends[i]!;
  }
  if (best > 0) return text.slice(0, best);

  const hard = surrogateSafe(text, words ? (wordEnds[spec.maxLength - 1] ?? text.length) : spec.maxLength);
  if (balanceAt(text, [hard])[0]) return text.slice(0, hard);
  // Back to the nearest balanced point; with none, the hard cut stands, so an
  // unclosed mark cannot end the reading.
  const points: number[] = [];
  for (let i = 1; i < hard; i++) points.push(i);
  const balancedPoints = balanceAt(text, points);
  for (let i = points.length - 1; i >= 0; i--) if (balancedPoints[i]) return text.slice(0, surrogateSafe(text, points[i]!));
  return text.slice(0, hard);
}
