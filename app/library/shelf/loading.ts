// The shelf's first load on the library page: the service, its settings and
// its books, retried while the profile changes under it.
import { isIdentityChangedError, type WebAppService } from '@/core/appService';
import type { LibraryBook, ShelfBook } from '@/core/db';
import { logger } from '@/core/logging';
import type { Settings } from '@/core/stores';

export interface ShelfLoadDeps {
  getAppService(): Promise<Pick<WebAppService, 'loadSettings' | 'loadLibraryBooks' | 'saveLibraryBooks'>>;
  isGuest(): boolean;
  setSettings(settings: Settings): void;
  setLibrary(books: ShelfBook[]): void;
}

export async function loadShelf(deps: ShelfLoadDeps): Promise<void> {
  for (;;) {
    try {
      const service = await deps.getAppService();
      deps.setSettings((await service.loadSettings()) as Settings);
      const books = (await service.loadLibraryBooks()) as ShelfBook[];
      if (deps.isGuest()) {
        let changed = false;
        for (const book of books) {
          if (book.bookId) continue;
          book.bookId = crypto.randomUUID();
          changed = true;
        }
        if (changed) await service.saveLibraryBooks(books as LibraryBook[]);
      }
      deps.setLibrary(books);
      return;
    } catch (error) {
      if (isIdentityChangedError(error)) continue;
      logger.error('library.load_failed', { error: error instanceof Error ? error.message : String(error) });
      return;
    }
  }
}
