// The whole-book translation languages, from the voice lists once they are in.
import { useEffect, useMemo, useState } from 'react';
import { useUiLanguage } from '@/core/i18n';
import { useTTSVoiceListStore } from '@/tts';
import { loadPageVoices } from '../tts/picker/voiceSources.ts';
import { targetLanguageOptions, type LanguageOption } from './languageOptions.ts';

export interface TargetLanguageOptions {
  options: LanguageOption[];
  /** The lists are loaded, or failed to: the options will not change by themselves. */
  settled: boolean;
}

export function useTargetLanguageOptions(): TargetLanguageOptions {
  const { webVoices, edgeVoices, webLoaded, edgeLoaded } = useTTSVoiceListStore();
  const ui = useUiLanguage();
  const [failed, setFailed] = useState(false);
  const empty = !webVoices.length && !edgeVoices.length;
  useEffect(() => {
    if (!empty && webLoaded && edgeLoaded) return;
    let live = true;
    loadPageVoices().catch((error: unknown) => {
      console.error('[useTargetLanguageOptions] load TTS voices failed:', error);
      if (live) setFailed(true);
    });
    return () => {
      live = false;
    };
  }, [empty, webLoaded, edgeLoaded]);
  const options = useMemo(() => targetLanguageOptions(edgeVoices, webVoices, ui), [edgeVoices, webVoices, ui]);
  return { options, settled: failed || (webLoaded && edgeLoaded) };
}
