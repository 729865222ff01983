// The search: the AI stream first, which either hands over to the precise
// search of the chosen stores or answers with recommendations. Every new
// search, stop or return closes what the previous one opened; a generation
// number drops what a closed stream still delivers.
import { create } from 'zustand';
import { fetchCover } from './api.ts';
import { addHistory } from './history.ts';
import { BookPreloader } from './preloader.ts';
import { initialProgress, parseAiResults, parseSuggestions, reducePrecise, storeCounter, type PreciseProgress, type StoreStreamEvent } from './streamEvents.ts';
import { openStoreStream, type OpenStoreStream, type StoreSubscription } from './streams.ts';
import { PAGE_SIZE, type BookStore, type SearchStatus, type StoreBook } from './types.ts';

export const END_HIDE_MS = 2_000;
export const PRELOAD_DELAY_MS = 1_000;
export const PRELOAD_MIN_RESULTS = 5;
export const FLUSH_MS = 50;

export interface FindBooksState {
  bookStores: BookStore[];
  userStores: BookStore[];
  storeResultSize: number;
  searchType: 'main' | 'result';
  searchText: string;
  searchStatus: SearchStatus;
  analyText: string;
  suggestion: string[];
  aiRecommendedWord: string;
  currentPage: number;
  searchResult: StoreBook[];
  allSearchResult: StoreBook[];
  /** Stores that answered the precise search, and how many were asked. */
  loadedStores: number;
  askedStores: number;
  /** Whether the reader stopped the last search. */
  stopped: boolean;
  error: string | null;
}

const initial: FindBooksState = {
  bookStores: [],
  userStores: [],
  storeResultSize: 10,
  searchType: 'main',
  searchText: '',
  searchStatus: 'idle',
  analyText: '',
  suggestion: [],
  aiRecommendedWord: '',
  currentPage: 1,
  searchResult: [],
  allSearchResult: [],
  loadedStores: 0,
  askedStores: 0,
  stopped: false,
  error: null,
};

export const useFindBooksStore = create<FindBooksState>(() => ({ ...initial }));

export const pageOf = (all: readonly StoreBook[], page: number) => all.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE);

export interface SearchFlowDeps {
  open: OpenStoreStream;
  lookUpCover(title: string): Promise<string | null>;
  addHistory(text: string): void;
  keepSuggestions?(list: string[]): void;
}

export interface SearchFlow {
  search(text: string): void;
  retry(): void;
  stop(): void;
  back(): void;
  setPage(page: number): void;
  /** Closes the streams (leaving the page); the preloader goes on. */
  detach(): void;
  readonly preloader: BookPreloader;
}

export function createSearchFlow(store: typeof useFindBooksStore, deps: SearchFlowDeps): SearchFlow {
  const preloader = new BookPreloader(deps.open);
  let generation = 0;
  let aiStream: StoreSubscription | null = null;
  let preciseStream: StoreSubscription | null = null;
  let timers: ReturnType<typeof setTimeout>[] = [];
  let progress: PreciseProgress = initialProgress();
  let flushTimer: ReturnType<typeof setTimeout> | undefined;
  const set = (patch: Partial<FindBooksState>) => store.setState(patch);
  const get = () => store.getState();

  const later = (ms: number, run: () => void) => {
    timers.push(setTimeout(run, ms));
  };

  const closeStreams = () => {
    clearTimeout(flushTimer);
    flushTimer = undefined;
    aiStream?.close();
    preciseStream?.close();
    aiStream = null;
    preciseStream = null;
    for (const timer of timers) clearTimeout(timer);
    timers = [];
  };

  const closeAll = () => {
    generation += 1;
    closeStreams();
    preloader.stop();
  };

  // A search of many stores sends thousands of events: the view takes them
  // at most every FLUSH_MS instead of rendering once per event or read.
  const flush = () => {
    clearTimeout(flushTimer);
    flushTimer = undefined;
    const all = progress.books.slice();
    const { loaded } = storeCounter(progress, get().askedStores);
    set({ allSearchResult: all, searchResult: pageOf(all, get().currentPage), loadedStores: loaded });
  };
  const queueFlush = (own: number) => {
    if (flushTimer !== undefined) return;
    flushTimer = setTimeout(() => {
      flushTimer = undefined;
      if (own === generation) flush();
    }, FLUSH_MS);
  };

  const failed = (own: number) => (error: Error) => {
    if (own !== generation) return;
    if (progress.books.length) flush();
    closeStreams();
    set({ searchStatus: 'ai_search_error', analyText: '', error: error.message });
  };

  const startPrecise = (own: number, query: string) => {
    const { userStores, storeResultSize } = get();
    progress = initialProgress();
    set({ searchStatus: 'searching', analyText: '', askedStores: userStores.length, loadedStores: 0 });
    preciseStream = deps.open(
      '/stores/books',
      { query, stores: userStores.map((s) => s.id).join(','), size: String(storeResultSize) },
      {
        onEvent(event) {
          if (own !== generation) return;
          reducePrecise(progress, event);
          if (!progress.ended) return queueFlush(own);
          flush();
          preciseStream?.close();
          preciseStream = null;
          set({ searchStatus: 'end' });
          later(END_HIDE_MS, () => {
            if (own === generation && get().searchStatus === 'end') set({ searchStatus: 'end_hidden' });
          });
        },
        onError: failed(own),
      },
    );
  };

  const coverFor = (own: number, item: StoreBook) => {
    deps.lookUpCover(item.title).then(
      (cover) => {
        if (!cover || own !== generation) return;
        // Each item is looked up once, so it is still the same object here.
        const all = get().allSearchResult.map((b) => (b === item ? { ...b, cover } : b));
        set({ allSearchResult: all, searchResult: all });
      },
      () => {},
    );
  };

  const onAiEvent = (own: number, text: string) => (event: StoreStreamEvent) => {
    if (own !== generation) return;
    switch (event.type) {
      case 'KEYWORD_QUERY':
        aiStream?.close();
        aiStream = null;
        startPrecise(own, (event.data ?? '').trim() || text);
        return;
      case 'AI_QUERY_PROCESS':
        set({ analyText: get().analyText + (event.data ?? '') });
        return;
      case 'AI_QUERY_OVERALL':
        set({ aiRecommendedWord: get().aiRecommendedWord + (event.data ?? '') });
        return;
      case 'AI_QUERY_EXTRA': {
        const suggestion = parseSuggestions(event);
        deps.keepSuggestions?.(suggestion);
        set({ suggestion });
        return;
      }
      case 'AI_QUERY_RESULT': {
        const items = parseAiResults(event);
        const all = [...get().allSearchResult, ...items];
        set({ analyText: '', searchStatus: 'ai_searching', allSearchResult: all, searchResult: all });
        for (const item of items) coverFor(own, item);
        return;
      }
      case 'END': {
        aiStream?.close();
        aiStream = null;
        set({ searchStatus: 'ai_end', analyText: '' });
        later(PRELOAD_DELAY_MS, () => {
          const { allSearchResult, userStores, storeResultSize } = get();
          if (own === generation && allSearchResult.length >= PRELOAD_MIN_RESULTS) {
            preloader.start(allSearchResult, { stores: userStores.map((s) => s.id), size: storeResultSize });
          }
        });
        return;
      }
      default:
    }
  };

  const search = (input: string) => {
    closeAll();
    const text = input.trim();
    if (!text || get().userStores.length === 0) return;
    deps.addHistory(text);
    const own = generation;
    progress = initialProgress();
    set({
      searchText: text,
      searchType: 'result',
      searchStatus: 'checking',
      allSearchResult: [],
      searchResult: [],
      currentPage: 1,
      analyText: '',
      suggestion: [],
      aiRecommendedWord: '',
      loadedStores: 0,
      askedStores: 0,
      stopped: false,
      error: null,
    });
    aiStream = deps.open('/stores/books/recommendations', { description: text }, { onEvent: onAiEvent(own, text), onError: failed(own) });
  };

  return {
    preloader,
    search,
    retry: () => search(get().searchText),
    stop() {
      const { searchStatus } = get();
      if (searchStatus === 'searching') {
        generation += 1;
        closeStreams();
        flush();
        set({ searchStatus: 'end_hidden', stopped: true });
      } else if (searchStatus === 'checking' || searchStatus === 'ai_searching') {
        closeAll();
        set({ searchStatus: 'ai_end', allSearchResult: [], searchResult: [], suggestion: [], aiRecommendedWord: '', analyText: '', stopped: true });
      }
    },
    back() {
      closeAll();
      set({ searchType: 'main', searchStatus: 'idle', analyText: '' });
    },
    setPage(page) {
      const all = get().allSearchResult;
      const last = Math.max(1, Math.ceil(all.length / PAGE_SIZE));
      const currentPage = Math.min(Math.max(1, Math.floor(page)), last);
      set({ currentPage, searchResult: pageOf(all, currentPage) });
    },
    detach() {
      const { searchStatus } = get();
      generation += 1;
      closeStreams();
      if (searchStatus === 'checking' || searchStatus === 'searching' || searchStatus === 'ai_searching' || searchStatus === 'end') set({ searchStatus: 'end_hidden' });
    },
  };
}

export const SUGGESTIONS_SESSION_KEY = 'folivox-aiRecommendList';

function keepSuggestions(list: string[]): void {
  try {
    sessionStorage.setItem(SUGGESTIONS_SESSION_KEY, JSON.stringify(list));
  } catch {
    // Session storage full or unavailable: the list still shows.
  }
}

let flow: SearchFlow | null = null;

/** The page's one search flow. */
export function searchFlow(deps?: SearchFlowDeps): SearchFlow {
  flow ??= createSearchFlow(useFindBooksStore, deps ?? { open: openStoreStream, lookUpCover: fetchCover, addHistory, keepSuggestions });
  return flow;
}
