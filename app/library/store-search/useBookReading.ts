// "Start Reading" on the detail page: the store's file is added to the
// shelf, then the book is asked for every 5 s until it is ready (stored and
// opened, if this read is still the current one) or has failed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { openHttpUrl } from '@/core/bridge';
import { appEventBus, AppEvents, type MessageType } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { isReportedError } from '@/core/net';
import { openReader, useRouter } from '@/core/router';
import { addStoreBookToShelf, fetchShelfBook } from './api.ts';
import { shortTitle } from './detail.ts';
import { useQueryQueue, type QueryQueue } from './queryQueue.ts';
import { outcomeOf, POLL_MS, storeShelfBook } from './reading.ts';
import type { StoreBook } from './types.ts';

const say = (msgType: MessageType, content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });
const failed = () => say('error', translate('common_operation_failed'));

interface Target {
  read: number;
  bookId: string;
  item: StoreBook;
}

export function useBookReading(): { downloading: boolean; read(item: StoreBook): Promise<void> } {
  const router = useRouter();
  const [downloading, setDownloading] = useState(false);
  const current = useRef(0);
  const open = useRef(true);
  const target = useRef<Target | null>(null);
  const queueRef = useRef<QueryQueue | null>(null);

  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const queue = useQueryQueue(async (signal) => {
    const own = target.current;
    if (!own) return;
    const record = await fetchShelfBook(own.bookId, signal);
    const outcome = outcomeOf(record);
    if (outcome === 'waiting') return;
    queueRef.current?.stop();
    if (own.read === current.current) setDownloading(false);
    if (outcome === 'failed') {
      say('warning', translate('library_download_fail', { title: shortTitle(own.item.title) }));
      return;
    }
    try {
      await storeShelfBook(own.bookId, record!, own.item);
    } catch (error) {
      logger.error('search.detail.store_failed', { error: String((error as Error)?.message ?? error) });
      return failed();
    }
    if (open.current && own.read === current.current) openReader(router, own.bookId);
  }, POLL_MS);
  queueRef.current = queue;

  const read = useCallback(
    async (item: StoreBook) => {
      const read = ++current.current;
      queue.stop();
      target.current = null;
      if (!item.s3Id) {
        if (!item.detailUrl) return failed();
        return openHttpUrl(item.detailUrl).catch(failed);
      }
      setDownloading(true);
      let bookId: string | null;
      try {
        bookId = await addStoreBookToShelf(item.s3Id);
      } catch (error) {
        if (read !== current.current) return;
        setDownloading(false);
        if (!isReportedError(error)) failed();
        return;
      }
      if (read !== current.current) return;
      if (!bookId) {
        setDownloading(false);
        return failed();
      }
      target.current = { read, bookId, item };
      queue.start();
    },
    [queue],
  );

  return { downloading, read };
}
