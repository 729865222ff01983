// The book detail refresh as the shelf and the reader use it before opening.
import { getAppService, type AppSettings } from '@/core/appService';
import type { ShelfBook } from '@/core/db';
import { useSettingsStore } from '@/core/stores';
import { installReaderHooks, readerHooks } from '@/app/reader/readerHooks.ts';
import { sharedBookIds } from './actions.ts';
import { syncBookDetail, type DetailEnv } from './bookDetail.ts';
import { updateOpenReaders } from './openReaders.ts';


const detailEnv: DetailEnv = {
  async loadConfig(book) {
    const service = await getAppService();
    return (await service.loadBookConfig(book, (useSettingsStore.getState().settings ?? {}) as AppSettings)) as never;
  },
  async saveConfig(book, config) {
    const service = await getAppService();
    await service.saveBookConfig(book, config as never);
  },
  updateReaders: (book, config) => updateOpenReaders(book, book, config),
};

let installed = false;

/** Fills the reader's hook once; a book the service does not answer for stays as it is. */
export function installShelfDetailHook(): void {
  if (installed) return;
  installed = true;
  installReaderHooks({
    refreshShelfBook: async (book) => {
      const fresh = await syncBookDetail(detailEnv, book);
      return fresh === book ? null : fresh;
    },
    isSharedBook: async (book) => !!book.bookId && (await sharedBookIds([book])).has(book.bookId),
  });
}

export async function shelfDetailRefresh(book: ShelfBook): Promise<ShelfBook> {
  return (await readerHooks().refreshShelfBook(book).catch(() => null)) ?? book;
}
