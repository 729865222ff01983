// One short tone, made once: every pronunciation answers the same sound.
import { toneWav } from '../media.ts';

let cached: Buffer | null = null;

export function wav(): Buffer {
  cached ??= toneWav({ seconds: 0.4, amplitude: 8000 });
  return cached;
}
