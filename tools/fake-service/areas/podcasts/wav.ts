// Segment audio made at test time, its pitch varied so every segment is a
// file of its own.
import { toneWav as tone } from '../media.ts';

export function toneWav(durationMs: number, hz: number): Buffer {
  return tone({ seconds: durationMs / 1000, hz });
}
