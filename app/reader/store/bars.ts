// When the bars show: while hovered, and for 5 s after the pointer leaves.
import { create } from 'zustand';
import { useReaderStore } from './reader.ts';

export const AUTO_HIDE_MS = 5000;

let timer: ReturnType<typeof setTimeout> | null = null;

export interface BarsState {
  /** The book whose bars a guided tour holds shown. */
  tourBookKey: string | null;
  setTourBookKey(key: string | null): void;
  show(key: string): void;
  hideLater(key: string): void;
  hideNow(): void;
}

export const useBarsStore = create<BarsState>((set) => ({
  tourBookKey: null,
  setTourBookKey: (tourBookKey) => set({ tourBookKey }),
  show(key) {
    if (timer) clearTimeout(timer);
    timer = null;
    useReaderStore.getState().setHoveredBookKey(key);
  },
  hideLater(key) {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (useReaderStore.getState().hoveredBookKey === key) useReaderStore.getState().setHoveredBookKey(null);
    }, AUTO_HIDE_MS);
  },
  hideNow() {
    if (timer) clearTimeout(timer);
    timer = null;
    useReaderStore.getState().setHoveredBookKey(null);
  },
}));
