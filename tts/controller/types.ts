// The read-aloud controller's face, as the panel drives it, and what it is
// handed for PDF books and multi-role reading.
import type { TTSTextCursor } from '../text/textCursor.ts';
import type { PdfTextLocation } from '../audio/preload.ts';
import type { SizeSpec } from '../text/cut.ts';
import type { TTSManager } from '../protocol/types.ts';
import type { OnlineVoiceClient } from '../playback/OnlineVoiceClient.ts';
import type { WebSpeechClient } from '../system/WebSpeechClient.ts';
import type { NativeTTSController } from '../system/NativeTTSController.ts';
import type { TTSVoice } from '../voices/types.ts';

export type ReadAloudState = 'stopped' | 'playing' | 'paused' | 'backward-paused' | 'forward-paused' | 'setvoice-paused';

/** Service voices take `text`, system voices `ssml`. */
export type SpeakInput = string | { text: string; ssml?: string; pdfLocations?: readonly PdfTextLocation[] };

/** The text-cursor functions (the PDF variant has the same face). */
export type TTSTextCursorLike = { [K in keyof TTSTextCursor]: TTSTextCursor[K] };

export type PdfReaderState = 'playing' | 'paused' | 'stopped';

/** Reads a PDF with a system voice, sentence by sentence, from text chunks. */
export interface PdfNativeReaderLike {
  start(text: string, locations: readonly PdfTextLocation[], paused?: boolean): Promise<void>;
  pause(keepOffset?: boolean): Promise<void> | void;
  resume(): Promise<void> | void;
  move(delta: 1 | -1): Promise<void> | void;
  stop(): Promise<void> | void;
  onStateChange(fn: (state: PdfReaderState) => void): void;
}

/** Draws the PDF reading paragraph and word, and tells browsing apart. */
export interface PdfHighlighterLike {
  /** Highlights a sentence's paragraph; null when not found. */
  highlightSentence(pageIndex: number, textOffset: number, text: string): { pageIndex: number; matchedOffset: number; blockIndex: number } | null;
  highlightWord(pageIndex: number, textOffset: number, text: string, charOffset: number, charLength: number): void;
  clear(): void;
}

export interface ReadAloudControllerOptions {
  textCursor: TTSTextCursorLike;
  /** Multi-role: turns a batch of text into SSML; null when the conversion failed. */
  transform?: (text: string) => Promise<string | null>;
  /** Payload options for every batch (multi-role: marks the text as SSML). */
  payloadOptions?: string;
  /** PDF books only. */
  pdf?: {
    highlighter: PdfHighlighterLike;
    createNativeReader(): PdfNativeReaderLike;
    /** The PDF text source is still fetching text (playback does not count it as a stall). */
    isFetchingText(): boolean;
    /** The locations of the chunk the text cursor answered last. */
    lastChunk?(): { text: string; locations: readonly PdfTextLocation[]; hasMore?: boolean; waitingForParse?: boolean } | null;
  };
  /** Batch size of every batch after the first (default 200). */
  batchSize?: SizeSpec;
  /** Stand-ins for the clients and the connection (tests, benchmarks). */
  deps?: ReadAloudControllerDeps;
}

/** The speech connection as the controller uses it. */
export type ControllerManager = Pick<
  TTSManager,
  'ensureConnected' | 'disconnect' | 'suspendTextSubmission' | 'resumeTextSubmission' | 'setTTSReportContext' | 'isConfigured'
>;

export interface ReadAloudControllerDeps {
  serviceClient?: () => OnlineVoiceClient;
  webClient?: () => WebSpeechClient;
  nativeController?: (view: unknown, client: WebSpeechClient) => NativeTTSController;
  manager?: () => ControllerManager;
  dispatch?: (name: string, detail: unknown) => unknown;
  listen?: (name: string, listener: (detail: unknown) => void) => () => void;
  loadVoiceLists?: (web: { getAllVoices(): Promise<TTSVoice[]> }, service: { getAllVoices(): Promise<TTSVoice[]> }) => Promise<void>;
  sleep?: (ms: number) => Promise<void>;
}

export interface TTSReportContext {
  speed: number;
  model: string;
  ssml: boolean;
}
