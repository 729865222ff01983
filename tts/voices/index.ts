// The voices of read-aloud and the players: the service catalogue, cloned
// voices and the computer's own voices as one list of `TTSVoice` records.
// PLACEHOLDER BODIES: the signatures are the contract other modules use.
import type { CloneVoice } from '@/core/stores';
import type { TTSVoice } from './types.ts';

export type { TTSVoice, TTSVoiceType } from './types.ts';
export { useTTSVoiceListStore, type TTSVoiceListState } from './voiceListStore.ts';
export * from './podcastVoices.ts';
export { getVoiceList, getVoiceListFromAPI, clearVoiceListRequestCache } from './catalogueApi.ts';

/** A client whose voice list `loadTTSVoices` reads. */
export interface VoiceListSource {
  getAllVoices(): Promise<TTSVoice[]>;
}

/** Fills the voice-list store once per list (system voices when not loaded or empty, service voices when not loaded). */
export async function loadTTSVoices(_systemClient: VoiceListSource, _serviceClient: VoiceListSource): Promise<void> {}

/** The service client's voice list: the catalogue's `data` when its `code` is 0, else empty; kept 120 s until cleared. */
export async function loadServiceVoices(): Promise<TTSVoice[]> {
  return [];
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
