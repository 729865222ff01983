// The read-aloud engine of one open book.
// PLACEHOLDER: the class shape is the contract the panel drives; the body is not built yet.
import type { View } from '@/reader-engine/view';
import type { CloneInfo } from '../clientTypes.ts';
import type { TTSVoice } from '../voices/types.ts';
import type { ReadAloudControllerOptions, ReadAloudState, SpeakInput, TTSReportContext } from './types.ts';

export type * from './types.ts';

export class WSTTSController extends EventTarget {
  state: ReadAloudState = 'stopped';
  ttsRate = 1;
  /** Called by system-voice reading when it ends or fails; the panel then stops. */
  onFinish: (() => void) | null = null;
  configs: Record<string, unknown> = {};

  constructor(
    readonly view: View,
    readonly bookKey: string,
    readonly options: ReadAloudControllerOptions,
  ) {
    super();
  }

  async init(): Promise<void> {}
  async initViewTTS(): Promise<void> {}
  updateViewTTSConfigs(_configs: Record<string, unknown>): void {}
  async speak(_input: SpeakInput, _paused = false): Promise<void> {}
  async speakWithInput(input: SpeakInput, paused = false): Promise<void> {
    return this.speak(input, paused);
  }
  async start(input: SpeakInput): Promise<void> {
    return this.speak(input);
  }
  async startWithInput(input: SpeakInput): Promise<void> {
    return this.speak(input);
  }
  async play(): Promise<void> {}
  async pause(): Promise<void> {}
  async resume(): Promise<void> {}
  canResume(): boolean {
    return false;
  }
  async stop(_cancelPendingSpeak = true, _preservePreload = true): Promise<void> {}
  async kill(): Promise<void> {}
  async webStop(): Promise<void> {}
  async webStart(): Promise<void> {}
  async backwardSentence(): Promise<string | undefined> {
    return undefined;
  }
  async forwardSentence(): Promise<string | undefined> {
    return undefined;
  }
  setRate(rate: number): void {
    this.ttsRate = typeof rate === 'number' && Number.isFinite(rate) ? Math.min(3, Math.max(0.5, rate)) : 1;
  }
  async setVoice(_id: string, _cloneInfo?: CloneInfo, _preferNative = false): Promise<void> {}
  async getVoices(_lang: string): Promise<TTSVoice[]> {
    return [];
  }
  getVoiceId(): string {
    return '';
  }
  getVoiceLang(): string {
    return '';
  }
  isUsingNativeVoice(): boolean {
    return false;
  }
  async initDefaultVoice(_ssml: string): Promise<boolean> {
    return false;
  }
  setMark(_mark: string): void {}
  getTTSReportContext(): TTSReportContext {
    return { speed: this.ttsRate, model: '', ssml: false };
  }
  getPdfResumeCursor(): { sectionIndex: number; textOffset: number } | null {
    return null;
  }
  resetTTSConnection(): void {}
  async highlightSentenceByText(_text: string): Promise<void> {}
  clearHighlighter(): void {}
  clearWordHighlighter(): void {}
}
