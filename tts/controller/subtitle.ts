// The subtitle boundary of a spoken word: where it lies in the sentence text,
// in UTF-16 units, for the menu-bar subtitle.
import type { TTSBoundaryEvent } from '../clientTypes.ts';

export interface SubtitleBoundary {
  text: string;
  start: number;
  length: number;
}

export function subtitleBoundary(event: TTSBoundaryEvent): SubtitleBoundary | null {
  const plain = event.plainText ?? '';
  let start: number;
  if (typeof event.charOffset === 'number') start = event.charOffset;
  else if (typeof event.charIndex === 'number' && event.charIndex >= 0) start = [...plain].slice(0, event.charIndex).join('').length;
  else return null;
  if (!Number.isInteger(start) || start < 0 || start >= plain.length) return null;
  const rest = plain.length - start;
  const codePoint = String.fromCodePoint(plain.codePointAt(start)!).length;
  const wanted = event.currentChar ? event.currentChar.length : event.charLength || codePoint;
  return { text: plain.replace(/\s/g, ' '), start, length: Math.min(rest, wanted) };
}
