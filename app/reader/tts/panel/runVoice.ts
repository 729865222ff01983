// The voice a reading run starts with when no picker has chosen one yet: a
// run begun with the panel closed (play, a paragraph click, "Listen" on a
// selection) or before the picker's lists came in. It is the choice the picker
// makes when it opens, taken from the page's voice lists, so the two agree.
import { resolvedLanguage } from '@/core/i18n';
import { useVoiceStore } from '@/core/stores';
import { chooseStartVoice, cloneToTTSVoice, findVoiceById, mergeVoiceList, primaryLanguage, readingLanguage, useTTSVoiceListStore, type TTSVoice } from '@/tts/voices';
import { useTTSStore } from '../../store/tts.ts';

function choose(bookKey: string, storedVoiceId: string | null | undefined): { voice: TTSVoice | null; settled: boolean } {
  const { webVoices, edgeVoices } = useTTSVoiceListStore.getState();
  const clones = useVoiceStore.getState().voices.map(cloneToTTSVoice);
  const tts = useTTSStore.getState();
  const browserLang = typeof navigator === 'undefined' ? undefined : navigator.language;
  const readingLang = readingLanguage(tts.bookLangs[bookKey], !!tts.bookLangFallbacks[bookKey], browserLang, resolvedLanguage());
  const merged = mergeVoiceList(edgeVoices, webVoices);
  const voice = chooseStartVoice({ merged, withClones: mergeVoiceList(edgeVoices, webVoices, clones), readingLang, ttsVoiceId: storedVoiceId });
  // Clones only matter for a stored voice that is not in the lists, or a language none of them speaks.
  const stored = !storedVoiceId || !!findVoiceById(merged, storedVoiceId);
  const spoken = merged.some((v) => primaryLanguage(v.lang) === primaryLanguage(readingLang));
  return { voice, settled: stored && spoken };
}

/** The start voice of the book's run; null when no list has a voice at all. */
export async function runStartVoice(bookKey: string, storedVoiceId: string | null | undefined): Promise<TTSVoice | null> {
  const first = choose(bookKey, storedVoiceId);
  if (first.settled || useVoiceStore.getState().isInitialized) return first.voice;
  await useVoiceStore.getState().fetchVoices();
  return choose(bookKey, storedVoiceId).voice;
}
