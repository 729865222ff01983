// Shelf actions the reader offers for its book.
import { create } from 'zustand';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { useLibraryStore } from '@/core/stores';
import { bookFamily } from '@/core/books';
import { readerHooks } from '../readerHooks.ts';
import type { ReaderEnv } from '../services/env.ts';
import { useBookDataStore } from './bookData.ts';

export interface ShelfActionsState {
  /** Deletes the book and its related books; true when it is gone. */
  deleteBook(env: ReaderEnv, key: string): Promise<boolean>;
}

const message = (msgType: 'success' | 'error', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

export const useShelfActionsStore = create<ShelfActionsState>(() => ({
  async deleteBook(env, key) {
    const book = useBookDataStore.getState().getBookData(key)?.book;
    if (!book) return false;
    const title = String(book.title ?? '');
    try {
      if (await readerHooks().isSharedBook(book)) return false;
      const service = await env.getAppService();
      const family = bookFamily(useLibraryStore.getState().library, book);
      for (const member of family) await service.deleteBook(member as never, true);
      await useLibraryStore.getState().removeBooks(env as never, family.map((b) => b.hash));
      message('success', translate('library_delete_success', { title }));
      return true;
    } catch (error) {
      console.error('[shelf] delete failed', error);
      message('error', translate('library_delete_fail', { title }));
      return false;
    }
  },
}));
