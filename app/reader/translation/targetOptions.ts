// The whole-book translation languages, from the voice lists once they are in.
import { useEffect, useMemo, useState } from 'react';
import { useUiLanguage } from '@/core/i18n';
import { useTTSVoiceListStore } from '@/tts/voices';
import { afterPaintIdle } from '../services/afterPaint.ts';
import { loadPageVoices } from '../tts/picker/voiceSources.ts';
import { targetLanguageOptions, type LanguageOption } from './languageOptions.ts';

export interface TargetLanguageOptions {
  options: LanguageOption[];
  /** The lists are loaded, or failed to: the options will not change by themselves. */
  settled: boolean;
}

/** The lists load once `wanted` (the book's first page is shown, or the dialog asks), after the page has painted. */
export function useTargetLanguageOptions(wanted: boolean): TargetLanguageOptions {
  const { webVoices, edgeVoices, webLoaded, edgeLoaded } = useTTSVoiceListStore();
  const ui = useUiLanguage();
  const [failed, setFailed] = useState(false);
  const empty = !webVoices.length && !edgeVoices.length;
  useEffect(() => {
    if (!wanted || (!empty && webLoaded && edgeLoaded)) return;
    let live = true;
    const cancel = afterPaintIdle(() =>
      loadPageVoices().catch((error: unknown) => {
        console.error('[useTargetLanguageOptions] load TTS voices failed:', error);
        if (live) setFailed(true);
      }),
    );
    return () => {
      live = false;
      cancel();
    };
  }, [wanted, empty, webLoaded, edgeLoaded]);
  const options = useMemo(() => targetLanguageOptions(edgeVoices, webVoices, ui), [edgeVoices, webVoices, ui]);
  return { options, settled: failed || (webLoaded && edgeLoaded) };
}
