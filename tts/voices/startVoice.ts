// The voice a book's reading starts with before the reader chooses one: the
// picker's first choice, and a run's voice when no picker has chosen yet.
import { primaryLanguage } from './languages.ts';
import { isSystemVoice } from './merge.ts';
import type { TTSVoice } from './types.ts';

export interface StartVoiceInput {
  /** Service and system voices, without clones. */
  merged: readonly TTSVoice[];
  /** The same with the usable clones. */
  withClones: readonly TTSVoice[];
  readingLang: string;
  /** The voice a client announced at start. */
  initVoiceId?: string | null;
  /** The book's stored choice: a system voice URI, a service voice name or engine id. */
  ttsVoiceId?: string | null;
}

const sameLang = (voice: TTSVoice, lang: string) => primaryLanguage(voice.lang) === primaryLanguage(lang);

/** A voice by the ids a book or a client may hold for it. */
export function findVoiceById(voices: readonly TTSVoice[], id: string | null | undefined): TTSVoice | undefined {
  if (!id) return undefined;
  return (
    voices.find((v) => isSystemVoice(v) && (v.voiceURI === id || v.id === id)) ??
    voices.find((v) => !isSystemVoice(v) && (v.name === id || v.voiceEngine === id)) ??
    voices.find((v) => v.id === id || v.voiceId === id)
  );
}

/** The reading language: the book's unless it only stands in, else the browser's, else the interface's, else "en". */
export function readingLanguage(bookLang: string | undefined, isFallback: boolean, browserLang?: string, uiLang?: string): string {
  if (bookLang && !isFallback) return bookLang;
  return browserLang || uiLang || 'en';
}

export function chooseStartVoice({ merged, withClones, readingLang, initVoiceId, ttsVoiceId }: StartVoiceInput): TTSVoice | null {
  const announced = findVoiceById(withClones, initVoiceId);
  if (announced && sameLang(announced, readingLang)) return announced;
  const stored = findVoiceById(withClones, ttsVoiceId);
  if (stored && sameLang(stored, readingLang)) return stored;
  // A built-in voice of another language would read the text as nonsense; with
  // none chosen the built-in voices look for one of the text's language, or say there is none.
  return (
    merged.find((v) => sameLang(v, readingLang)) ??
    withClones.find((v) => sameLang(v, readingLang)) ??
    merged.find((v) => !isSystemVoice(v)) ??
    withClones.find((v) => !isSystemVoice(v)) ??
    null
  );
}
