// Words of a text in a language, apart from the language identifier so that
// counting them loads no more.

// Making a segmenter costs far more than using one: one per language.
const segmenters = new Map<string, Intl.Segmenter>();

export function segmenter(language: string): Intl.Segmenter | null {
  if (typeof Intl === 'undefined' || !('Segmenter' in Intl)) return null;
  let found = segmenters.get(language);
  if (!found) {
    try {
      found = new Intl.Segmenter(language || undefined, { granularity: 'word' });
    } catch {
      found = new Intl.Segmenter(undefined, { granularity: 'word' });
    }
    segmenters.set(language, found);
  }
  return found;
}

// Scripts written without spaces need the segmenter's dictionaries; elsewhere a
// pattern of its word rules counts the same and far faster.
const UNSPACED = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\p{Script=Lao}\p{Script=Khmer}\p{Script=Myanmar}\p{Script=Tibetan}]/u;
const SPACED_WORD = /[\p{L}\p{M}\p{N}_]+(?:['’.:][\p{L}\p{M}\p{N}_]+)*/gu;

/** Word-like segments of a text. */
export function wordCount(text: string, language: string): number {
  if (!UNSPACED.test(text)) return text.match(SPACED_WORD)?.length ?? 0;
  const seg = segmenter(language);
  if (!seg) return text.split(/\s+/).filter(Boolean).length;
  let count = 0;
  for (const s of seg.segment(text)) if (s.isWordLike) count++;
  return count;
}
