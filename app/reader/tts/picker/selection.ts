// What choosing a voice in the picker does: refusals, the double-press guard
// and whether the sample plays before reading goes on.
import { isSameVoice, isSystemVoice, primaryLanguage, type TTSVoice } from '@/tts';
import type { VoicePickerChange } from './types.ts';
import { hasSample } from './sampleKeys.ts';

export const DOUBLE_SELECT_MS = 600;

export interface SelectionDeps {
  bookLang(): string | undefined;
  playing(): boolean;
  current(): TTSVoice | null;
  setCurrent(voice: TTSVoice): void;
  stopSamples(): void;
  clearMultiRole(): void;
  playSample(voice: TTSVoice, onEnd: (completed: boolean) => void): void;
  onChange(change: VoicePickerChange): void;
  onPause(): void;
  refuse(messageKey: string): void;
  now(): number;
}

export function createVoiceSelector(deps: SelectionDeps) {
  let last: { voice: TTSVoice; at: number } | null = null;
  return function select(voice: TTSVoice): void {
    const bookLang = deps.bookLang();
    if (isSystemVoice(voice) && bookLang && primaryLanguage(voice.lang) !== primaryLanguage(bookLang)) {
      deps.refuse('voice_not_support_book_lang');
      return;
    }
    const now = deps.now();
    if (last && isSameVoice(last.voice, voice) && now - last.at < DOUBLE_SELECT_MS) return;
    last = { voice, at: now };
    deps.stopSamples();
    deps.clearMultiRole();
    deps.setCurrent(voice);
    if (!deps.playing()) {
      deps.onChange({ voice, playImmediate: false });
      if (hasSample(voice)) deps.playSample(voice, () => {});
      return;
    }
    if (!hasSample(voice)) {
      deps.onChange({ voice, playImmediate: true });
      return;
    }
    deps.onPause();
    deps.playSample(voice, () => {
      // Another choice meanwhile wins; this one no longer resumes reading.
      if (isSameVoice(deps.current(), voice)) deps.onChange({ voice, playImmediate: true });
    });
  };
}
