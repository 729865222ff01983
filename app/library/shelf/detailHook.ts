// The book detail refresh as the shelf and the reader use it before opening.
import { getAppService, type AppSettings } from '@/core/appService';
import type { ShelfBook } from '@/core/db';
import { useSettingsStore } from '@/core/stores';
import { installReaderHooks, readerHooks } from '@/app/reader/readerHooks.ts';
import { Modal } from 'antd';
import { translate } from '@/core/i18n';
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

/** A shared book is deleted only once its warning was confirmed; true refuses the delete. */
async function refuseSharedDelete(book: ShelfBook): Promise<boolean> {
  if (!book.bookId || !(await sharedBookIds([book])).has(book.bookId)) return false;
  return new Promise<boolean>((resolve) => {
    Modal.confirm({
      title: translate('library_delete_title'),
      content: translate('share_delete_shared_confirm'),
      okText: translate('common_delete'),
      okButtonProps: { danger: true },
      width: 500,
      onOk: () => resolve(false),
      onCancel: () => resolve(true),
    });
  });
}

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
    isSharedBook: refuseSharedDelete,
  });
}

export async function shelfDetailRefresh(book: ShelfBook): Promise<ShelfBook> {
  return (await readerHooks().refreshShelfBook(book).catch(() => null)) ?? book;
}
