// The side panel's search: one run at a time through the view; a newer term
// (or clearing) ends the running one, which the newer run waits for.
import { create } from 'zustand';
import type { BookSearchHit } from '@/reader-engine/search';
import type { SearchRecord, View } from '@/reader-engine/view';
import { isSearchableQuery } from '../services/search.ts';

export interface SearchGroup {
  label: string;
  subitems: BookSearchHit[];
}

export interface SearchState {
  term: string;
  results: (BookSearchHit | SearchGroup)[];
  running: boolean;
  requestId: number;
  search(view: View | null, term: string, config: Record<string, unknown>, sectionIndex?: number): Promise<void>;
  clear(view: View | null): void;
}

let waiting: (() => void) | null = null;
let current: Promise<void> | null = null;

// Found results reach the panel at most this often, the first ones at once.
const FLUSH_MS = 50;

export const useSearchStore = create<SearchState>((set, get) => ({
  term: '',
  results: [],
  running: false,
  requestId: 0,
  async search(view, term, config, sectionIndex) {
    const requestId = get().requestId + 1;
    set({ term, requestId });
    if (!view || !isSearchableQuery(term)) {
      view?.clearSearch();
      set({ results: [], running: false });
      return;
    }
    if (current) {
      await new Promise<void>((resolve) => {
        waiting?.();
        waiting = resolve;
      });
      if (get().requestId !== requestId) return;
    }
    set({ results: [], running: true });
    const run = (async () => {
      const index = config.scope === 'section' ? sectionIndex : undefined;
      const records: AsyncGenerator<SearchRecord> = view.search({ query: term, index, ...(config as object) });
      let found: (BookSearchHit | SearchGroup)[] = [];
      let flushed = -Infinity;
      const flush = () => {
        if (found.length && get().requestId === requestId) set({ results: [...get().results, ...found] });
        found = [];
        flushed = performance.now();
      };
      try {
        // leaving the loop ends the view's search
        for await (const record of records) {
          if (get().requestId !== requestId || record === 'done') break;
          if (typeof record === 'object' && 'progress' in record) continue;
          found.push(record as BookSearchHit | SearchGroup);
          if (performance.now() - flushed >= FLUSH_MS) flush();
        }
      } finally {
        flush();
      }
    })();
    current = run;
    try {
      await run;
    } catch (error) {
      console.warn('Search failed', error);
    } finally {
      current = null;
      if (get().requestId === requestId) set({ running: false });
      const next = waiting;
      waiting = null;
      next?.();
    }
  },
  clear(view) {
    view?.clearSearch();
    set({ term: '', results: [], running: false, requestId: get().requestId + 1 });
  },
}));
