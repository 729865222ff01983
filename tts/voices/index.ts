// The voices of read-aloud and the players: the service catalogue, cloned
// voices and the computer's own voices as one list of `TTSVoice` records.
import type { CloneVoice } from '@/core/stores';
import { getVoiceList } from './catalogueApi.ts';
import type { TTSVoice } from './types.ts';
import { useTTSVoiceListStore } from './voiceListStore.ts';

export type { TTSVoice, TTSVoiceType } from './types.ts';
export { useTTSVoiceListStore, type TTSVoiceListState } from './voiceListStore.ts';
export * from './podcastVoices.ts';
export { getVoiceList, getVoiceListFromAPI, clearVoiceListRequestCache } from './catalogueApi.ts';
export { VOICE_LANGUAGES, VOICE_LANGUAGE_ENGLISH, defaultLocaleOf, flagOf, primaryLanguage, voiceLanguageOf, type VoiceLanguage } from './languages.ts';
export { HIDDEN_ENGINE, avatarUrl, genderOf, isSameVoice, isSystemVoice, isUsableClone, mergeVoiceList, scenesOf, tagsOf, toTTSVoice, uniqueVoices } from './merge.ts';
export { isPreferenceEligible, preferenceEntryOf, preferenceKey, type VoicePreferenceEntry } from './preferenceTypes.ts';
export {
  GUEST_RECENT_LIMIT,
  LIST_RELOAD_MS,
  RECENT_DEDUPE_MS,
  VoicePreferences,
  getVoicePreferences,
  useVoicePreferenceStore,
  voicesOfEntries,
  type VoicePreferenceDeps,
} from './preferences.ts';
export { VOICE_EVENTS } from './events.ts';
export { chooseStartVoice, findVoiceById, readingLanguage, type StartVoiceInput } from './startVoice.ts';

/** A client whose voice list `loadTTSVoices` reads. */
export interface VoiceListSource {
  getAllVoices(): Promise<TTSVoice[]>;
}

/** Fills the voice-list store once per list (system voices when not loaded or empty, service voices when not loaded). */
export async function loadTTSVoices(systemClient: VoiceListSource, serviceClient: VoiceListSource): Promise<void> {
  const store = useTTSVoiceListStore.getState();
  const jobs: Promise<void>[] = [];
  if (!store.webLoaded || store.webVoices.length === 0) {
    jobs.push(
      systemClient.getAllVoices().then(
        (webVoices) => useTTSVoiceListStore.getState().setVoices({ webVoices }),
        (error: unknown) => {
          console.error('[loadTTSVoices] load web voices failed:', error);
          useTTSVoiceListStore.getState().setVoices({ webVoices: [] });
        },
      ),
    );
  }
  if (!store.edgeLoaded) {
    jobs.push(
      serviceClient.getAllVoices().then(
        (edgeVoices) => useTTSVoiceListStore.getState().setVoices({ edgeVoices }),
        (error: unknown) => {
          console.error('[loadTTSVoices] load edge voices failed:', error);
          useTTSVoiceListStore.getState().setVoices({ edgeVoices: [] });
        },
      ),
    );
  }
  await Promise.all(jobs);
}

/** The service client's voice list: the catalogue's `data` when its `code` is 0, else empty; kept 120 s until cleared. */
export async function loadServiceVoices(): Promise<TTSVoice[]> {
  return getVoiceList();
}

/** A cloned voice as a `TTSVoice`. */
export function cloneToTTSVoice(clone: CloneVoice): TTSVoice {
  return {
    name: clone.title ?? clone.voiceId,
    voiceEngine: clone.ttsId,
    id: clone.voiceId,
    voiceId: clone.voiceId,
    voiceType: 'CLONE',
    lang: clone.lang ?? '',
    avatar: clone.portrait,
    hIntVoiceURL: clone.demoAudio,
    isCloneVoice: true,
    status: clone.status,
  };
}
