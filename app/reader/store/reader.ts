// The view state of every open book: its element, loading and error, the
// position shown and the settings it is shown with.
import { create } from 'zustand';
import type { ShelfBook } from '@/core/db';
import { listShelfBooks } from '@/core/localFirst';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import type { AppSettings } from '@/core/appService';
import type { PdfPasswordAsker, TocItem } from '@/reader-engine/book';
import type { View } from '@/reader-engine/view';
import { readerHooks } from '../readerHooks.ts';
import type { ReaderEnv } from '../services/env.ts';
import { loadBookData } from '../services/openBook.ts';
import { serverNow } from '../services/serverClock.ts';
import { isDerived } from '../services/shelf.ts';
import type { ViewSettings } from '../services/viewSettings.ts';
import type { BookProgress, PageCounter, ReaderViewState } from '../types.ts';
import { useBookDataStore } from './bookData.ts';

export interface ReaderState {
  viewStates: Record<string, ReaderViewState>;
  bookKey: string;
  hoveredBookKey: string | null;
  setBookKey(key: string): void;
  setHoveredBookKey(key: string | null): void;
  getView(key: string | null | undefined): View | null;
  setView(key: string, view: View | null): void;
  getViews(): View[];
  getViewsById(id: string): View[];
  getViewState(key: string): ReaderViewState | null;
  clearViewState(key: string): void;
  initViewState(env: ReaderEnv, bookKey: string, viewKey: string, isPrimary?: boolean, reload?: boolean, asker?: PdfPasswordAsker): Promise<void>;
  getViewSettings(key: string): ViewSettings | null;
  setViewSettings(key: string, settings: ViewSettings): void;
  getProgress(key: string): BookProgress | null;
  setProgress(
    key: string,
    location: string,
    tocItem: (TocItem & { cfi?: string }) | null | undefined,
    section: PageCounter | undefined,
    pageinfo: PageCounter | undefined,
    range: Range | null,
    fraction: number,
    write?: boolean,
    markUpdated?: boolean,
  ): void;
  markProgressUpdatedAt(key: string): void;
  setBookmarkRibbonVisibility(key: string, visible: boolean): void;
}

const EMPTY_VIEW_STATE: Omit<ReaderViewState, 'key'> = {
  view: null,
  isPrimary: false,
  loading: true,
  error: null,
  progress: null,
  ribbonVisible: false,
  viewSettings: null,
};

/** The shelf as the reader's opening step reads and writes it. */
export const readerShelf = (env: ReaderEnv) => {
  const guard = useLibraryStore.getState().createIdentityGuard();
  return {
    library: () => useLibraryStore.getState().library,
    async save(books: ShelfBook[]) {
      const service = await env.getAppService();
      if (!guard()) return false;
      const aligned = await service.alignConvertedDerivedBookCovers(books);
      if (!guard()) return false;
      useLibraryStore.getState().setLibrary(aligned);
      await service.saveLibraryBooks(aligned);
      return true;
    },
  };
};

let opening: Promise<void> | null = null;

export const useReaderStore = create<ReaderState>((set, get) => {
  const patchState = (key: string, change: Partial<ReaderViewState>) => {
    const state = get().viewStates[key];
    if (state) set({ viewStates: { ...get().viewStates, [key]: { ...state, ...change } } });
  };
  const isPdfBook = (key: string) => !!useBookDataStore.getState().getBookData(key)?.bookDoc?.isPDF;
  return {
    viewStates: {},
    bookKey: '',
    hoveredBookKey: null,
    setBookKey: (bookKey) => set({ bookKey }),
    setHoveredBookKey: (hoveredBookKey) => set({ hoveredBookKey }),
    getView: (key) => (key ? (get().viewStates[key]?.view ?? null) : null),
    setView: (key, view) => patchState(key, { view }),
    getViews: () => Object.values(get().viewStates).flatMap((s) => (s.view ? [s.view] : [])),
    getViewsById: (id) =>
      Object.entries(get().viewStates).flatMap(([key, s]) => (s.view && key.split('-')[0] === id ? [s.view] : [])),
    getViewState: (key) => get().viewStates[key] ?? null,
    clearViewState(key) {
      const { [key]: _, ...rest } = get().viewStates;
      set({ viewStates: rest });
    },
    async initViewState(env, bookKey, viewKey, isPrimary = true, reload = false, asker) {
      // one opening at a time: a second waits for the first to end
      while (opening) await opening.catch(() => {});
      const run = (async () => {
        set({ viewStates: { ...get().viewStates, [viewKey]: { key: '', ...EMPTY_VIEW_STATE } } });
        try {
          const service = await env.getAppService();
          const settings = useSettingsStore.getState();
          const books = useBookDataStore.getState();
          const { data, viewSettings } = await loadBookData(
            {
              service,
              shelf: readerShelf(env),
              settings: settings.settings as AppSettings,
              isFontLayoutSettingsGlobal: settings.isFontLayoutSettingsGlobal,
              listShelfBooks,
              refreshShelfBook: (book) => readerHooks().refreshShelfBook(book),
            },
            bookKey,
            books.getBookData(bookKey),
            reload,
            asker,
          );
          useBookDataStore.getState().setBookData(bookKey, data);
          set({
            viewStates: {
              ...get().viewStates,
              [viewKey]: { key: viewKey, view: null, isPrimary, loading: false, error: null, progress: null, ribbonVisible: false, viewSettings },
            },
          });
        } catch (error) {
          const message = (error as Error)?.message || 'Failed to load book.';
          patchState(viewKey, { loading: false, error: message });
          throw error instanceof Error ? error : new Error(message);
        }
      })();
      opening = run;
      try {
        await run;
      } finally {
        if (opening === run) opening = null;
      }
    },
    getViewSettings: (key) => get().viewStates[key]?.viewSettings ?? null,
    setViewSettings(key, viewSettings) {
      const state = get().viewStates[key];
      if (!state) return;
      patchState(key, { viewSettings });
      if (!state.isPrimary) return;
      const books = useBookDataStore.getState();
      const config = books.getConfig(key);
      if (!config) return;
      if (isPdfBook(key)) {
        const { scrolled: _s, maxColumnCount: _m, ...rest } = viewSettings;
        books.setConfig(key, { ...config, viewSettings: rest });
      } else books.setConfig(key, { ...config, viewSettings });
    },
    getProgress: (key) => get().viewStates[key]?.progress ?? null,
    // `markUpdated` folds `markProgressUpdatedAt` into the same write: a turn changes the config once.
    setProgress(key, location, tocItem, section, pageinfo, range, fraction, write = true, markUpdated = false) {
      const state = get().viewStates[key];
      if (!state) return;
      const books = useBookDataStore.getState();
      const data = books.getBookData(key);
      const fixedLayout = data?.bookDoc?.rendition?.layout === 'pre-paginated' || !!data?.bookDoc?.isPDF;
      const counter = fixedLayout ? section : pageinfo;
      const progress: [number, number] | undefined = counter ? [counter.current + 1, counter.total] : undefined;
      if (write && data?.book) {
        const now = serverNow();
        const own = data.book;
        const library = useLibraryStore.getState();
        const matches = (b: ShelfBook) => (isDerived(own) ? b.hash === own.hash : own.bookId ? !isDerived(b) && b.bookId === own.bookId : b.hash === own.hash);
        library.setLibrary(library.library.map((b) => (matches(b) ? { ...b, progress, updatedAt: now } : b)));
        if (state.isPrimary && data.config) {
          const config = { ...data.config, updatedAt: now, progress, fraction, ...(markUpdated ? { progressUpdatedAt: now } : {}) };
          if (data.bookDoc?.isPDF) delete config.location;
          else config.location = location;
          books.setConfig(key, config);
          markUpdated = false;
        }
      }
      if (markUpdated) get().markProgressUpdatedAt(key);
      patchState(key, {
        progress: {
          location,
          sectionHref: tocItem?.href ?? '',
          sectionLabel: tocItem?.label ?? '',
          sectionId: tocItem?.id,
          section,
          pageinfo,
          range,
        },
      });
    },
    markProgressUpdatedAt(key) {
      const state = get().viewStates[key];
      const books = useBookDataStore.getState();
      const config = books.getConfig(key);
      if (!state?.isPrimary || !config) return;
      const now = serverNow();
      books.setConfig(key, { ...config, updatedAt: now, progressUpdatedAt: now });
    },
    setBookmarkRibbonVisibility: (key, ribbonVisible) => patchState(key, { ribbonVisible }),
  };
});
