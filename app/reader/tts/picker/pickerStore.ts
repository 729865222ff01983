// The voice picker's state per book: open tab, each tab's filter, the chosen
// voice and the sample that plays.
import { create } from 'zustand';
import type { TTSVoice } from '@/tts';
import { emptyFilter, type VoiceFilter } from './filters.ts';

export type PickerTab = 'plaza' | 'recent' | 'favorite' | 'clone' | 'multiRole' | 'offline';
export type FilteredTab = 'plaza' | 'recent' | 'favorite' | 'offline';

export interface SampleState {
  key: string;
  /** 0..1 of the sample's length. */
  progress: number;
}

export interface PickerBookState {
  tab: PickerTab;
  filters: Record<FilteredTab, VoiceFilter>;
  voice: TTSVoice | null;
}

export interface PickerState {
  books: Record<string, PickerBookState>;
  samples: Record<string, SampleState | null>;
  ensureBook(bookKey: string, filterLang: string | null): void;
  setTab(bookKey: string, tab: PickerTab): void;
  setFilter(bookKey: string, tab: FilteredTab, patch: Partial<VoiceFilter>): void;
  setVoice(bookKey: string, voice: TTSVoice | null): void;
  setSample(bookKey: string, sample: SampleState | null): void;
}

export const usePickerStore = create<PickerState>((set, get) => {
  const patchBook = (bookKey: string, change: (b: PickerBookState) => Partial<PickerBookState>) => {
    const book = get().books[bookKey];
    if (book) set({ books: { ...get().books, [bookKey]: { ...book, ...change(book) } } });
  };
  return {
    books: {},
    samples: {},
    ensureBook(bookKey, filterLang) {
      if (get().books[bookKey]) return;
      set({
        books: {
          ...get().books,
          [bookKey]: {
            tab: 'plaza',
            voice: null,
            filters: { plaza: emptyFilter(filterLang), offline: emptyFilter(filterLang), recent: emptyFilter(), favorite: emptyFilter() },
          },
        },
      });
    },
    setTab: (bookKey, tab) => patchBook(bookKey, () => ({ tab })),
    setFilter: (bookKey, tab, patch) => patchBook(bookKey, (b) => ({ filters: { ...b.filters, [tab]: { ...b.filters[tab], ...patch } } })),
    setVoice: (bookKey, voice) => patchBook(bookKey, () => ({ voice })),
    setSample: (bookKey, sample) => set({ samples: { ...get().samples, [bookKey]: sample } }),
  };
});
