// What the read-aloud panel shows per book: playing or not, the rate on the
// scale, and whether the reader has browsed away from the sentence read.
import { create } from 'zustand';
import type { ViewDirection } from './inView.ts';

interface PanelState {
  playing: Record<string, boolean>;
  rates: Record<string, number>;
  /** Direction of the sentence read while it is out of view; absent while in view. */
  browsing: Record<string, ViewDirection | undefined>;
  setPlaying(bookKey: string, playing: boolean): void;
  setRate(bookKey: string, rate: number): void;
  setBrowsing(bookKey: string, dir: ViewDirection | undefined): void;
}

export const usePanelStore = create<PanelState>((set, get) => ({
  playing: {},
  rates: {},
  browsing: {},
  setPlaying: (bookKey, playing) => set({ playing: { ...get().playing, [bookKey]: playing } }),
  setRate: (bookKey, rate) => set({ rates: { ...get().rates, [bookKey]: rate } }),
  setBrowsing: (bookKey, dir) => set({ browsing: { ...get().browsing, [bookKey]: dir } }),
}));
