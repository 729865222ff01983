// Finds a spoken sentence in a page text near where it is expected, ignoring
// white space, the way the speech service may have reflowed it.

export interface TextMatch {
  start: number;
  end: number;
}

const SPACE = /\s/;
const TRAILING_MARKS = /[\p{P}\p{S}\s]+$/u;

/** Non-space characters of the text and the offset each came from. */
function compact(text: string): { chars: string; offsets: number[] } {
  let chars = '';
  const offsets: number[] = [];
  for (let i = 0; i < text.length; i++) {
    if (SPACE.test(text[i]!)) continue;
    chars += text[i];
    offsets.push(i);
  }
  return { chars, offsets };
}

export function nonSpaceCount(text: string): number {
  let n = 0;
  for (const ch of text) if (!SPACE.test(ch)) n += ch.length;
  return n;
}

/** The offset after passing `count` non-space characters from `start`. */
export function advanceNonSpace(text: string, start: number, count: number): number {
  let i = start;
  let passed = 0;
  while (i < text.length && passed < count) {
    if (!SPACE.test(text[i]!)) passed++;
    i++;
  }
  return i;
}

export function skipSpace(text: string, at: number): number {
  while (at < text.length && SPACE.test(text[at]!)) at++;
  return at;
}

function nearest(text: string, needle: string, expected: number, limit: number): number | null {
  const hay = compact(text);
  const want = compact(needle).chars;
  if (!want) return null;
  let best: number | null = null;
  for (let at = hay.chars.indexOf(want); at >= 0; at = hay.chars.indexOf(want, at + 1)) {
    const offset = hay.offsets[at]!;
    if (Math.abs(offset - expected) > limit) continue;
    if (best === null || Math.abs(offset - expected) < Math.abs(best - expected)) best = offset;
  }
  return best;
}

/**
 * The occurrence of the sentence nearest to `expected`, within
 * max(48, min(128, length)); with `prefix`, its first characters instead.
 */
export function locateSentence(text: string, sentence: string, expected: number, prefix: boolean): TextMatch | null {
  const limit = Math.max(48, Math.min(128, sentence.length));
  let needle = sentence;
  if (prefix) {
    const stripped = sentence.replace(TRAILING_MARKS, '');
    needle = stripped.slice(0, Math.min(32, stripped.length));
    if (nonSpaceCount(needle) < 6) return null;
  }
  const start = nearest(text, needle, expected, limit);
  if (start === null) return null;
  return { start, end: advanceNonSpace(text, start, nonSpaceCount(sentence)) };
}

/** Exact first, then by prefix. */
export function locateEither(text: string, sentence: string, expected: number): TextMatch | null {
  return locateSentence(text, sentence, expected, false) ?? locateSentence(text, sentence, expected, true);
}
