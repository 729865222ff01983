// What the sentence cache needs of the streaming speech manager: one batch in,
// its synthesised sentences out, and the batch numbering restarted.

import { getTTSManager } from '../protocol/instance.ts';
import type { TTSManager, TTSStreamParams, TTSStreamSentence, TTSWordTime } from '../protocol/types.ts';

export type { TTSStreamParams };
export type VoiceTiming = TTSWordTime;
/** A sentence as the stream yields it. */
export type StreamedSentence = TTSStreamSentence;

export type TTSStreamManager = Pick<TTSManager, 'createViaWebSocketStream' | 'resetPreloadBatchSequence'>;

let manager: (() => TTSStreamManager) | null = null;

/** Puts another manager in place of the page's own one (tests, benchmarks). */
export function setTTSStreamManager(source: () => TTSStreamManager): void {
  manager = source;
}

export function ttsStreamManager(): TTSStreamManager {
  return (manager ?? getTTSManager)();
}
