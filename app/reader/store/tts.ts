// The page-wide read-aloud state the reader reads; the speech feature fills
// in the rest.
import { create } from 'zustand';

export type SpeakStatus = 'idle' | 'playing' | 'paused' | 'loading';

export interface BookLanguage {
  language: string;
  /** Not identified from the book: the interface language stood in. */
  fallback: boolean;
}

export interface TTSState {
  speakStatus: SpeakStatus;
  bookLanguages: Record<string, BookLanguage>;
  setSpeakStatus(status: SpeakStatus): void;
  setBookLanguage(key: string, language: BookLanguage): void;
  clearBookLanguage(key: string): void;
}

export const useTTSStore = create<TTSState>((set, get) => ({
  speakStatus: 'idle',
  bookLanguages: {},
  setSpeakStatus: (speakStatus) => set({ speakStatus }),
  setBookLanguage: (key, language) => set({ bookLanguages: { ...get().bookLanguages, [key]: language } }),
  clearBookLanguage(key) {
    const { [key]: _, ...rest } = get().bookLanguages;
    set({ bookLanguages: rest });
  },
}));
