// The first-time tour that tells a signed-in reader the assistant was
// renamed: shown once per user, ended by any press in the window or any
// click, touch or mouse-up that the book's own frames report.
import { create } from 'zustand';
import { getCache, setCache } from '@/core/theme';
import { useBarsStore } from '../store/bars.ts';
import { useViewersStore } from '../store/viewers.ts';

export const TOUR_CACHE_KEY = 'readerAskAITourShown';
export const TOUR_BUTTON_MS = 2000;
export const TOUR_HINT_MS = 3150;
const ENDING_RELAYS = new Set(['iframe-single-click', 'iframe-mouseup', 'iframe-touchstart', 'iframe-touchend']);

/** waiting: the button is not shown yet; button: it is; hint: its tooltip is open. */
export type TourStage = 'waiting' | 'button' | 'hint';

export interface AssistantTourState {
  bookKey: string | null;
  stage: TourStage | null;
  /** Starts the tour unless this user has seen it; false when it did not start. */
  start(bookKey: string): boolean;
  end(): void;
}

let timers: ReturnType<typeof setTimeout>[] = [];
let detach: (() => void) | null = null;

function fromBookFrames(bookKey: string, event: MessageEvent): boolean {
  const data = event.data as { type?: unknown; bookKey?: unknown } | null;
  if (!data || data.bookKey !== bookKey || !ENDING_RELAYS.has(String(data.type))) return false;
  return !!useViewersStore.getState().viewers[bookKey]?.isOwnSource(event.source);
}

export const useAssistantTourStore = create<AssistantTourState>((set, get) => ({
  bookKey: null,
  stage: null,
  start(bookKey) {
    if (get().stage || getCache(TOUR_CACHE_KEY)) return false;
    // Marked at once, so a reader who leaves early is not shown it again.
    setCache(TOUR_CACHE_KEY, true);
    set({ bookKey, stage: 'waiting' });
    useBarsStore.getState().setTourBookKey(bookKey);
    timers = [
      setTimeout(() => get().stage && set({ stage: 'button' }), TOUR_BUTTON_MS),
      setTimeout(() => get().stage && set({ stage: 'hint' }), TOUR_HINT_MS),
    ];
    const end = () => get().end();
    const onMessage = (event: MessageEvent) => {
      if (fromBookFrames(bookKey, event)) end();
    };
    window.addEventListener('pointerdown', end, true);
    window.addEventListener('message', onMessage);
    detach = () => {
      window.removeEventListener('pointerdown', end, true);
      window.removeEventListener('message', onMessage);
    };
    return true;
  },
  end() {
    if (!get().stage) return;
    timers.forEach(clearTimeout);
    timers = [];
    detach?.();
    detach = null;
    if (useBarsStore.getState().tourBookKey === get().bookKey) useBarsStore.getState().setTourBookKey(null);
    set({ bookKey: null, stage: null });
  },
}));
