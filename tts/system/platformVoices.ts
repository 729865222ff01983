// Which of the platform's voices read books, and how the GTK web view's voices
// are described to the rest of read-aloud.
import { toTTSVoice } from '../voices/merge.ts';
import type { TTSVoice } from '../voices/types.ts';

const NOVELTY_NAMES = [
  'Albert', 'Bad News', 'Bahh', 'Bells', 'Boing', 'Bubbles', 'Cellos', 'Eddy', 'Flo', 'Fred', 'Good News', 'Grandma', 'Grandpa',
  'Jester', 'Junior', 'Kathy', 'Organ', 'Ralph', 'Reed', 'Rocko', 'Sandy', 'Shelley', 'Superstar', 'Trinoids', 'Whisper', 'Wobble', 'Zarvox',
];

export interface PlatformVoice {
  voiceURI: string;
  name: string;
  lang: string;
  localService: boolean;
  default?: boolean;
}

const recognised = new Map<string, boolean>();

/** The GTK web view: WebKit without Chrome in its user agent. */
export function isGtkWebView(userAgent: string): boolean {
  let known = recognised.get(userAgent);
  if (known === undefined) {
    known = /AppleWebKit/i.test(userAgent) && !/Chrome|Chromium|CriOS/i.test(userAgent);
    recognised.set(userAgent, known);
  }
  return known;
}

/**
 * The platform's voices as this system sees them. The GTK web view reports its
 * built-in voices as remote and without a URI; they are its local voices, and
 * the name stands in for the URI.
 */
export function describeVoices(voices: readonly PlatformVoice[], userAgent: string): PlatformVoice[] {
  if (!isGtkWebView(userAgent)) return [...voices];
  return voices.map((v) => ({ voiceURI: v.voiceURI || v.name, name: v.name, lang: v.lang, localService: true, default: v.default }));
}

export function isUsableVoice(voice: PlatformVoice): boolean {
  if (!voice.localService) return false;
  if (voice.voiceURI.includes('com.apple') && !voice.voiceURI.includes('com.apple.voice.compact')) return false;
  return !NOVELTY_NAMES.some((name) => voice.name.includes(name));
}

export function toSystemVoice(voice: PlatformVoice, disabled = false): TTSVoice {
  return toTTSVoice(
    { id: voice.voiceURI, voiceId: voice.voiceURI, voiceURI: voice.voiceURI, name: voice.name, lang: voice.lang, localService: voice.localService, ...(disabled ? { disabled } : {}) },
    true,
  );
}

/** Same voices in the same order (URI, name and language compared). */
export function sameVoiceList(a: readonly TTSVoice[], b: readonly TTSVoice[]): boolean {
  return a.length === b.length && a.every((v, i) => v.voiceURI === b[i]!.voiceURI && v.name === b[i]!.name && v.lang === b[i]!.lang);
}
