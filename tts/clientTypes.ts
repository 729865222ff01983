// What the read-aloud controller asks of a voice client, service or system.
import type { TTSVoice } from './voices/types.ts';

export type TTSGranularity = 'sentence' | 'word';

/** One element of the stream a client's `speak` yields. */
export interface TTSBoundaryEvent {
  code: 'boundary' | 'end' | 'error';
  /** "Chunk finished", "Book finished", "Speech finished", "Aborted", or a boundary's name. */
  message?: string;
  /** Word index; -1 for a closing character. */
  charIndex?: number;
  charOffset?: number;
  charLength?: number;
  currentChar?: string;
  plainText?: string;
  isLastSentence?: boolean;
  /** System voices: the last mark at or before the character. */
  mark?: string;
  boundaryType?: 'word' | 'sentence';
}

/** Clone facts handed with a cloned voice's id. */
export interface CloneInfo {
  lang?: string;
  voiceType?: string;
  name?: string;
}

export interface TTSClient {
  /** Answers whether the client can be used. */
  init(voices?: TTSVoice[]): Promise<boolean>;
  initDefaultVoice(ssml: string): Promise<boolean>;
  pause(): Promise<unknown> | unknown;
  resume(): Promise<unknown> | unknown;
  stop(arg?: unknown): Promise<unknown> | unknown;
  setRate(rate: number): Promise<unknown> | unknown;
  setVoice(id: string, cloneInfo?: CloneInfo): Promise<unknown> | unknown;
  getVoices(lang: string): Promise<TTSVoice[]>;
  getAllVoices(): Promise<TTSVoice[]>;
  getVoiceId(): string;
  getVoiceLang(): string;
  getGranularities(): TTSGranularity[];
}
