// What the read-aloud panel shows per book: playing or not, the rate on the
// scale, and whether the reader has browsed away from the sentence read.
import { create } from 'zustand';
import type { ViewDirection } from './inView.ts';

interface PanelState {
  playing: Record<string, boolean>;
  /** A run is playing or paused (a controller exists). */
  running: Record<string, boolean>;
  rates: Record<string, number>;
  /** Direction of the sentence read while it is out of view; absent while in view. */
  browsing: Record<string, ViewDirection | undefined>;
  /** The service's voice for the book, once the session took it, and its time. */
  serverVoices: Record<string, { id: string; updatedAt: number } | undefined>;
  /** The voice a speech client chose by default for the book. */
  initVoices: Record<string, string | undefined>;
  setServerVoice(bookKey: string, voice: { id: string; updatedAt: number } | undefined): void;
  setInitVoice(bookKey: string, id: string | undefined): void;
  setPlaying(bookKey: string, playing: boolean, running?: boolean): void;
  setRate(bookKey: string, rate: number): void;
  setBrowsing(bookKey: string, dir: ViewDirection | undefined): void;
}

export const usePanelStore = create<PanelState>((set, get) => ({
  playing: {},
  running: {},
  serverVoices: {},
  initVoices: {},
  setServerVoice: (bookKey, voice) => set({ serverVoices: { ...get().serverVoices, [bookKey]: voice } }),
  setInitVoice: (bookKey, id) => set({ initVoices: { ...get().initVoices, [bookKey]: id } }),
  rates: {},
  browsing: {},
  setPlaying: (bookKey, playing, running = playing) => set({ playing: { ...get().playing, [bookKey]: playing }, running: { ...get().running, [bookKey]: running } }),
  setRate: (bookKey, rate) => set({ rates: { ...get().rates, [bookKey]: rate } }),
  setBrowsing: (bookKey, dir) => set({ browsing: { ...get().browsing, [bookKey]: dir } }),
}));
