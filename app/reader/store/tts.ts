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
  /** Whether a book reads like a novel, for the dialogue voices. */
  novelBooks: Record<string, boolean>;
  setSpeakStatus(status: SpeakStatus): void;
  setBookLanguage(key: string, language: BookLanguage): void;
  clearBookLanguage(key: string): void;
  setNovelBook(key: string, novel: boolean): void;
}

export const useTTSStore = create<TTSState>((set, get) => ({
  speakStatus: 'idle',
  bookLanguages: {},
  novelBooks: {},
  setSpeakStatus: (speakStatus) => set({ speakStatus }),
  setBookLanguage: (key, language) => set({ bookLanguages: { ...get().bookLanguages, [key]: language } }),
  clearBookLanguage(key) {
    const { [key]: _, ...rest } = get().bookLanguages;
    const { [key]: __, ...novels } = get().novelBooks;
    set({ bookLanguages: rest, novelBooks: novels });
  },
  setNovelBook: (key, novel) => set({ novelBooks: { ...get().novelBooks, [key]: novel } }),
}));
