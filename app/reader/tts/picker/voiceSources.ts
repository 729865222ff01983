// Where the picker's lists come from: the page-wide voice load, the cloned
// voices and the reader's favourite and recent voices.
import { useEffect, useMemo } from 'react';
import { useVoiceStore } from '@/core/stores';
import { WebSpeechClient } from '@/tts/system';
import {
  cloneToTTSVoice,
  getVoicePreferences,
  loadServiceVoices,
  loadTTSVoices,
  mergeVoiceList,
  useTTSVoiceListStore,
  type TTSVoice,
} from '@/tts/voices';

let pageLoad: Promise<void> | null = null;

/** Loads the system and service voices once for the page; each caller logs a failure its own way. */
export function loadPageVoices(): Promise<void> {
  pageLoad ??= (async () => {
    const system = new WebSpeechClient();
    await system.init();
    await loadTTSVoices(system, { getAllVoices: loadServiceVoices });
  })();
  return pageLoad;
}

export function loadPickerVoices(): Promise<void> {
  return loadPageVoices().catch((error: unknown) => {
    console.error('[VoicePicker] voices could not be loaded:', error);
  });
}

/** The lists were dropped: the next picker loads them again. */
export function forgetPickerVoices(): void {
  pageLoad = null;
}

export interface PickerVoices {
  loaded: boolean;
  webLoaded: boolean;
  /** Service and system voices. */
  merged: TTSVoice[];
  /** The same with the usable clones in place. */
  withClones: TTSVoice[];
  clones: TTSVoice[];
  serviceVoices: TTSVoice[];
  systemVoices: TTSVoice[];
}

export function usePickerVoices(): PickerVoices {
  const { webVoices, edgeVoices, webLoaded, edgeLoaded } = useTTSVoiceListStore();
  const cloneRecords = useVoiceStore((s) => s.voices);
  const clonesLoaded = useVoiceStore((s) => s.isInitialized);
  useEffect(() => {
    void loadPickerVoices();
    void useVoiceStore.getState().fetchVoices();
  }, []);
  const value = useMemo(() => {
    const clones = cloneRecords.map(cloneToTTSVoice);
    const merged = mergeVoiceList(edgeVoices, webVoices);
    return {
      loaded: webLoaded && edgeLoaded,
      webLoaded,
      merged,
      withClones: mergeVoiceList(edgeVoices, webVoices, clones),
      clones,
      serviceVoices: merged.filter((v) => v.voiceType !== 'OFFLINE'),
      systemVoices: merged.filter((v) => v.voiceType === 'OFFLINE'),
    };
  }, [webVoices, edgeVoices, webLoaded, edgeLoaded, cloneRecords]);
  // A guest's entries for voices that are gone are dropped once every list is in.
  useEffect(() => {
    if (!value.loaded || !clonesLoaded || !value.serviceVoices.length) return;
    void getVoicePreferences().then((prefs) => prefs.pruneGuest([...value.serviceVoices, ...value.clones]));
  }, [value, clonesLoaded]);
  return value;
}
