// Reads a book page by page with the system voices over the engine's walker.
// PLACEHOLDER: the class shape is the contract; the body is not built yet.
import type { View } from '@/reader-engine/view';
import type { CloneInfo, TTSBoundaryEvent } from '../clientTypes.ts';
import type { TTSVoice } from '../voices/types.ts';
import type { WebSpeechClient } from './WebSpeechClient.ts';

export type NativeTTSState = 'stopped' | 'playing' | 'paused' | 'backward-paused' | 'forward-paused' | 'setrate-paused' | 'setvoice-paused';

export class NativeTTSController extends EventTarget {
  state: NativeTTSState = 'stopped';
  /** Called when reading ends or fails. */
  onFinish: (() => void) | null = null;

  constructor(
    readonly view: View,
    readonly client: WebSpeechClient,
  ) {
    super();
  }

  setOnSpeakSSMLChange(_fn: (ssml: string) => void): void {}
  setOnSpeakBoundary(_fn: (event: TTSBoundaryEvent) => void): void {}
  async speak(_ssml: string | null | undefined, _keepState = false): Promise<void> {}
  async play(): Promise<void> {}
  async start(): Promise<void> {}
  async pause(): Promise<void> {}
  async resume(): Promise<void> {}
  async stop(): Promise<void> {}
  async forward(): Promise<void> {}
  async backwardSentence(): Promise<string | undefined> {
    return undefined;
  }
  async forwardSentence(): Promise<string | undefined> {
    return undefined;
  }
  async setRate(_rate: number): Promise<void> {}
  async setVoice(_id: string, _cloneInfo?: CloneInfo): Promise<void> {}
  async getVoices(_lang: string): Promise<TTSVoice[]> {
    return [];
  }
  getVoiceId(): string {
    return '';
  }
  getVoiceLang(): string {
    return '';
  }
  setMark(_mark: string): void {}
  setHighlightWords(_mark: string, _boundary: Pick<TTSBoundaryEvent, 'charIndex' | 'charLength' | 'plainText' | 'currentChar'>): void {}
  async initViewTTS(): Promise<void> {}
  updateViewTTSConfigs(_configs: Record<string, unknown>): void {}
  async initDefaultVoice(_ssml: string): Promise<boolean> {
    return false;
  }
  async kill(): Promise<void> {}
}
