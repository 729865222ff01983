// Sentences or words of a run of texts, mapped back to positions in the
// texts they came from (the reader highlights and speaks by these ranges):
// the speech marks' segmenter, so both cut a text the same way.
import { markSegments, type Granularity } from '@/reader-engine/tts/index.ts';

export type { Granularity };
export type MakeRange<R> = (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => R;

export function createTextSegmenter(language: string | string[] = 'en', granularity: Granularity = 'sentence') {
  const first = (Array.isArray(language) ? language[0] : language) || 'en';
  const marks = markSegments(first, granularity);
  return <R>(texts: string[], makeRange: MakeRange<R>): Map<string, R> => new Map(marks(texts, makeRange));
}
