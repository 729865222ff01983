// Which voice reads the book when its selected voice is deleted.
import type { TTSVoice } from '@/tts/voices/types.ts';

const primary = (lang: string | undefined) => (lang ?? '').toLowerCase().split(/[-_]/)[0];

/** Another voice of the same language, else any other; null when none is left. */
export function replacementVoice(deleted: TTSVoice, candidates: readonly TTSVoice[]): TTSVoice | null {
  const others = candidates.filter((v) => v.id !== deleted.id && !v.disabled && (!v.isCloneVoice || v.status === 1));
  const lang = (deleted.lang ?? '').toLowerCase();
  return others.find((v) => (v.lang ?? '').toLowerCase() === lang) ?? others.find((v) => primary(v.lang) === primary(lang)) ?? others[0] ?? null;
}
