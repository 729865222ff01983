// Reads SSML through the platform's speech synthesis.
// PLACEHOLDER: the class shape is the contract; the body is not built yet.
import type { CloneInfo, TTSBoundaryEvent, TTSClient, TTSGranularity } from '../clientTypes.ts';
import type { TTSVoice } from '../voices/types.ts';

export class WebSpeechClient implements TTSClient {
  async init(_voices?: TTSVoice[]): Promise<boolean> {
    return false;
  }
  async initDefaultVoice(_ssml: string): Promise<boolean> {
    return false;
  }
  async *speak(_ssml: string, _signal: AbortSignal, _preload = false, _text?: string): AsyncGenerator<TTSBoundaryEvent> {
    yield { code: 'error', message: 'Speech synthesis is not available' };
  }
  async pause(): Promise<boolean> {
    return false;
  }
  async resume(): Promise<boolean> {
    return false;
  }
  async stop(): Promise<void> {}
  setRate(_rate: number): void {}
  setVoice(_idOrVoice: string | TTSVoice, _cloneInfo?: CloneInfo): void {}
  async getAllVoices(): Promise<TTSVoice[]> {
    return [];
  }
  async getVoices(_lang: string): Promise<TTSVoice[]> {
    return [];
  }
  getVoiceId(): string {
    return '';
  }
  getVoiceLang(): string {
    return '';
  }
  getGranularities(): TTSGranularity[] {
    return ['sentence'];
  }
}
