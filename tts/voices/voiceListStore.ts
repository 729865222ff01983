// The page's two voice lists: the computer's own and the service's.
import { create } from 'zustand';
import type { TTSVoice } from './types.ts';

export interface TTSVoiceListState {
  webVoices: TTSVoice[];
  edgeVoices: TTSVoice[];
  webLoaded: boolean;
  edgeLoaded: boolean;
  /** Updates either list that is given and marks it loaded. */
  setVoices(lists: { webVoices?: TTSVoice[]; edgeVoices?: TTSVoice[] }): void;
  setWebVoices(voices: TTSVoice[]): void;
  setEdgeVoices(voices: TTSVoice[]): void;
  hasLoaded(): boolean;
  clear(): void;
}

export const useTTSVoiceListStore = create<TTSVoiceListState>((set, get) => ({
  webVoices: [],
  edgeVoices: [],
  webLoaded: false,
  edgeLoaded: false,
  setVoices: ({ webVoices, edgeVoices }) =>
    set({
      ...(webVoices ? { webVoices, webLoaded: true } : {}),
      ...(edgeVoices ? { edgeVoices, edgeLoaded: true } : {}),
    }),
  setWebVoices: (webVoices) => set({ webVoices, webLoaded: true }),
  setEdgeVoices: (edgeVoices) => set({ edgeVoices, edgeLoaded: true }),
  hasLoaded: () => get().webLoaded && get().edgeLoaded,
  clear: () => set({ webVoices: [], edgeVoices: [], webLoaded: false, edgeLoaded: false }),
}));
