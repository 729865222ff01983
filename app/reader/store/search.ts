// The side panel's search: one run at a time through the view, a newer term
// waiting for the running one, results of an older run dropped.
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
      for await (const record of records) {
        if (get().requestId !== requestId) continue;
        if (record === 'done') break;
        if (typeof record === 'object' && 'progress' in record) continue;
        set({ results: [...get().results, record as BookSearchHit | SearchGroup] });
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
