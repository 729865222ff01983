// What the rest of read-aloud sees of the streaming speech client: the
// sentence cache and the controller are written against these shapes only.

export type TTSRegion = 'domestic' | 'overseas';

/** One word's timing inside a sentence's audio, in seconds. */
export interface TTSWordTime {
  txt: string;
  startTime: number;
  endTime: number;
}

/** One synthesised sentence as the stream yields it. */
export interface TTSStreamSentence {
  /** A complete WAV file in Base64; empty when the sentence had no audio. */
  voiceData: string;
  voiceTime: TTSWordTime[];
  isLastSentence: boolean;
  textSeq: number;
  text: string;
}

export interface TTSStreamParams {
  /** The voice's engine id. */
  voice: string;
  voiceType?: string;
  text: string;
  lang?: string;
  enableEmotion?: 0 | 1;
  batchId?: string;
  isPdf?: boolean;
  /** A JSON text passed through; an object whose `ssml` is true marks an SSML request. */
  options?: string;
  suppressFatalError?: boolean;
  signal?: AbortSignal;
  onRequestSent?: () => void;
}

export interface TTSReportContextInput {
  speed?: number;
  model?: string;
  ssml?: boolean;
}

export interface TTSReportContext {
  dateTime: string;
  speed: number;
  model: string;
  ssml: boolean;
  ttsIP: string;
}

/** The region record the shell resolved (only what speech reads of it). */
export interface TTSServiceRegionInput {
  region: string;
  ttsEndpoints?: string[];
}

/** The page's one streaming speech connection. */
export interface TTSManager {
  configureServiceRegion(serviceRegion: TTSServiceRegionInput): void;
  /** False when the build carries no app id or key: nothing is ever requested. */
  isConfigured(): boolean;
  setWsTtsHost(host: string): void;
  setRate(rate: number): void;
  ensureConnected(): Promise<void>;
  createViaWebSocketStream(params: TTSStreamParams): AsyncGenerator<TTSStreamSentence, void, undefined>;
  suspendTextSubmission(): void;
  resumeTextSubmission(): void;
  handleBufferStallFallback(waitedMs: number): Promise<boolean>;
  disconnect(): void;
  resetPreloadBatchSequence(): void;
  setTTSReportContext(context: TTSReportContextInput): void;
  getTTSReportContext(): TTSReportContext;
  getTTSExceptionReportContext(): Promise<TTSReportContext & Record<string, unknown>>;
  getCurrentWssUrl(): string;
  isConnected(): boolean;
}

/**
 * The PCM of one sentence as it arrives in Base64 pieces. The audio module's
 * accumulator has this shape; the manager takes a factory for it.
 */
export interface SentenceAudioBuffer {
  addChunk(base64: string): void;
  readonly length: number;
  /** The WAV file in Base64, or null when no audio came. */
  toWavBase64(): string | null;
}
