// The open books: each key's shelf book, file, config and book object.
import { create } from 'zustand';
import type { BookNote, ShelfBook } from '@/core/db';
import { useLibraryStore } from '@/core/stores';
import type { AppSettings } from '@/core/appService';
import { tellHeldDocuments } from '../ahead.ts';
import { planConfigSave } from '../services/configSave.ts';
import type { ReaderEnv } from '../services/env.ts';
import { serverNow } from '../services/serverClock.ts';
import { isDerived } from '../services/shelf.ts';
import type { BookData, ReaderBookConfig } from '../types.ts';

export interface BookDataState {
  booksData: Record<string, BookData>;
  getBookData(key: string): BookData | null;
  getConfig(key: string): ReaderBookConfig | null;
  setConfig(key: string, config: ReaderBookConfig): void;
  saveConfig(env: ReaderEnv, key: string, config: ReaderBookConfig, settings: AppSettings): Promise<void>;
  updateBooknotes(key: string, notes: BookNote[]): ReaderBookConfig | null;
  updateBookTitle(key: string, title: string): void;
  updateBookGroup(key: string, groupId: string | null): void;
  initBookData(key: string): void;
  setBookData(key: string, data: BookData): void;
  updateBookData(key: string, fields: Partial<ShelfBook>): void;
  patchOpenReaderBooksByIdentity(book: ShelfBook): void;
  clearBookData(key: string): void;
}

function matchesIdentity(open: ShelfBook, changed: ShelfBook): boolean {
  if (isDerived(changed)) return open.hash === changed.hash;
  if (changed.bookId) return !isDerived(open) && open.bookId === changed.bookId;
  return open.hash === changed.hash;
}

export const useBookDataStore = create<BookDataState>((set, get) => {
  const patch = (key: string, change: (data: BookData) => Partial<BookData>) => {
    const data = get().booksData[key];
    if (data) set({ booksData: { ...get().booksData, [key]: { ...data, ...change(data) } } });
  };
  return {
    booksData: {},
    getBookData: (key) => get().booksData[key] ?? null,
    getConfig: (key) => get().booksData[key]?.config ?? null,
    setConfig: (key, config) => patch(key, () => ({ config })),
    async saveConfig(env, key, config, settings) {
      const library = useLibraryStore.getState();
      const guard = library.createIdentityGuard();
      const service = await env.getAppService();
      if (!guard()) return;
      const plan = planConfigSave(library.library, key, config, serverNow());
      if (!plan) return;
      const aligned = await service.alignConvertedDerivedBookCovers(plan.library);
      if (!guard()) return;
      useLibraryStore.getState().setLibrary(aligned);
      patch(key, () => ({ book: aligned.find((b) => b.hash === plan.entry.hash) ?? plan.entry, config: plan.config }));
      await service.saveBookConfig(plan.entry, plan.config);
      const { partner } = plan;
      if (partner && typeof config.fraction === 'number') {
        const stored = (await service.loadBookConfig(partner, settings)) as ReaderBookConfig;
        const { location: _, ...rest } = stored;
        if (!guard()) return;
        await service.saveBookConfig(partner, {
          ...rest,
          fraction: config.fraction,
          progressUpdatedAt: plan.config.progressUpdatedAt,
          updatedAt: plan.config.updatedAt,
        });
      }
      if (!guard()) return;
      await service.saveLibraryBooks(aligned);
    },
    updateBooknotes(key, notes) {
      const config = get().booksData[key]?.config;
      if (!config) return null;
      const next = { ...config, booknotes: notes, updatedAt: serverNow() };
      patch(key, () => ({ config: next }));
      return next;
    },
    updateBookTitle: (key, title) => patch(key, (d) => ({ book: d.book ? { ...d.book, title } : d.book })),
    updateBookGroup: (key, groupId) => patch(key, (d) => ({ book: d.book ? { ...d.book, groupId } : d.book })),
    initBookData(key) {
      if (get().booksData[key]) return;
      set({ booksData: { ...get().booksData, [key]: { id: key, book: null, file: null, config: null, bookDoc: null } } });
    },
    setBookData: (key, data) => set({ booksData: { ...get().booksData, [key]: data } }),
    updateBookData: (key, fields) => patch(key, (d) => ({ book: d.book ? { ...d.book, ...fields } : d.book })),
    patchOpenReaderBooksByIdentity(book) {
      const next = { ...get().booksData };
      let changed = false;
      for (const [key, data] of Object.entries(next)) {
        if (data.book && matchesIdentity(data.book, book)) {
          next[key] = { ...data, book: { ...data.book, ...book } };
          changed = true;
        }
      }
      if (changed) set({ booksData: next });
    },
    clearBookData(key) {
      const { [key]: _, ...rest } = get().booksData;
      set({ booksData: rest });
    },
  };
});

tellHeldDocuments((key) => !!useBookDataStore.getState().getBookData(key)?.bookDoc);
