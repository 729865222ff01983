// What the sentence cache needs of the streaming speech manager: one batch in,
// its synthesised sentences out, and the batch numbering restarted.

export interface VoiceTiming {
  txt: string;
  startTime: number;
  endTime: number;
}

/** A sentence as the stream yields it. */
export interface StreamedSentence {
  /** WAV in Base64; empty text when the sentence had no audio. */
  voiceData: string;
  voiceTime: VoiceTiming[];
  isLastSentence: boolean;
  textSeq: number;
  text: string;
}

export interface TTSStreamParams {
  voice: string;
  voiceType?: string;
  text: string;
  lang?: string;
  enableEmotion?: number;
  batchId?: string;
  isPdf?: boolean;
  options?: string;
  suppressFatalError?: boolean;
  signal?: AbortSignal;
  onRequestSent?: () => void;
}

export interface TTSStreamManager {
  createViaWebSocketStream(params: TTSStreamParams): AsyncIterable<StreamedSentence>;
  resetPreloadBatchSequence(): void;
}

let manager: (() => TTSStreamManager) | null = null;

/** The page's speech manager, handed in by whoever owns it (the manager is one per page). */
export function setTTSStreamManager(source: () => TTSStreamManager): void {
  manager = source;
}

export function ttsStreamManager(): TTSStreamManager {
  if (!manager) throw new Error('The speech stream manager is not set');
  return manager();
}
