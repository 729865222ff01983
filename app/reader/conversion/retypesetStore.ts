// The open text book's re-typesetting: its status on the service, the percent
// kept in the book configuration, the completion dialog (asked once per book)
// and the failure notice (once per failure).
import { create } from 'zustand';
import { getAppService, type AppSettings } from '@/core/appService';
import type { ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { useBookDataStore } from '../store/bookData.ts';
import { getConversionCapacity, getConversionStatus, requestConversion } from './api.ts';
import { conversionConfig, saveConversionConfig } from './bookConfig.ts';
import { asksCompletion } from './buttons.ts';
import { uploadMissingFile } from './guestUpload.ts';
import { retryNotice } from './shared.tsx';
import { ConversionMonitor } from './monitor.ts';
import type { ConversionStatus } from './progress.ts';
import { startRetypeset, type StartOutcome } from './retypesetStart.ts';

export const TXT_FAILED_NOTICE_KEY = 'txt-ai-layout-failed';
const UPLOAD_NOTICE_KEY = 'txt-ai-layout-upload';
const LOG = 'logic_reader_aiLayout';
export const TXT_UPLOAD_PERCENT_EVENT = 'txtUploadPercentChange';

export const isTextOriginal = (b: Partial<ShelfBook> | null | undefined) =>
  !!b && !b.sourceBookId && (String(b.sourceFileType ?? '').toLowerCase() === 'txt' || String(b.format ?? '').toUpperCase() === 'TXT');

export interface RetypesetState {
  bookKey: string | null;
  status: ConversionStatus | null;
  percent: number;
  uploading: boolean;
  uploadPercent: number;
  completionFor: string | null;
  attach(bookKey: string): void;
  detach(bookKey: string): void;
  start(confirm: () => Promise<boolean>, guest: boolean): Promise<StartOutcome | null>;
  takeCompletion(bookKey: string): boolean;
}

let monitor: ConversionMonitor | null = null;
// The confirm callback of the last start, reused by the failure notice's "Retry".
let lastStart: { confirm: () => Promise<boolean>; guest: boolean } | null = null;

const message = (detail: Record<string, unknown>) => void appEventBus.dispatch(AppEvents.globalMessage, detail);

async function setCover(bookKey: string, coverUrl: string): Promise<void> {
  const book = useBookDataStore.getState().booksData[bookKey]?.book;
  if (!book) return;
  try {
    const updated = { ...book, coverImageUrl: coverUrl };
    useBookDataStore.getState().updateBookData(bookKey, { coverImageUrl: coverUrl } as never);
    const library = useLibraryStore.getState().library;
    useLibraryStore.getState().setLibrary(library.map((b) => (b.hash === book.hash ? { ...b, coverImageUrl: coverUrl } : b)));
    await (await getAppService()).downloadBook(updated as never, true);
  } catch (error) {
    console.error('download reflow cover error', error);
  }
}

async function measure(bookKey: string): Promise<number> {
  const book = useBookDataStore.getState().booksData[bookKey]?.book;
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (!book || !settings) throw new Error('The book is not open');
  const { file } = await (await getAppService()).loadBookContent({ ...book, format: 'TXT' } as never, settings);
  return Number((file as { size?: number }).size ?? 0);
}

export const useRetypesetStore = create<RetypesetState>((set, get) => ({
  bookKey: null,
  status: null,
  percent: 0,
  uploading: false,
  uploadPercent: 0,
  completionFor: null,

  attach(bookKey) {
    if (get().bookKey === bookKey && monitor) return;
    monitor?.stop();
    monitor = null;
    const book = useBookDataStore.getState().booksData[bookKey]?.book;
    set({ bookKey, status: null, percent: Number(conversionConfig(bookKey)?.transformPercent ?? 0) || 0, completionFor: null });
    if (!book?.bookId || !isTextOriginal(book)) return;
    const bookId = String(book.bookId);
    monitor = new ConversionMonitor('txt', {
      fetchStatus: () => getConversionStatus(bookId),
      storedPercent: () => get().percent,
      onPercent: (percent) => {
        set({ percent });
        saveConversionConfig(bookKey, { transformPercent: percent });
        void appEventBus.dispatch(AppEvents.txtTransformPercentChange, { percent });
        void appEventBus.dispatch(AppEvents.readerTransformStatusChange, { bookKey, type: 'txt', percent });
      },
      onStatus: (status) => set({ status }),
      onConverted: (status) => {
        logger.info(LOG, { result: 'succeed' });
        const current = useBookDataStore.getState().booksData[bookKey]?.book;
        if (!current || !asksCompletion(current, conversionConfig(bookKey))) return;
        if (status.coverUrl) void setCover(bookKey, status.coverUrl);
        set({ completionFor: bookKey });
      },
      onFailed: (status) => {
        const retry = Number(status.epubStatus) === 3;
        logger.info(LOG, { result: 'layout_failed' });
        message({
          msgType: 'error',
          key: TXT_FAILED_NOTICE_KEY,
          duration: 2,
          content: retryNotice('retypeset-failed', translate('ai_layout_failed'), retry ? () => lastStart && void get().start(lastStart.confirm, lastStart.guest) : null),
        });
      },
      onError: (error) => console.warn('Could not read the re-typesetting status', error),
    });
    monitor.start();
  },

  detach(bookKey) {
    if (get().bookKey !== bookKey) return;
    monitor?.stop();
    monitor = null;
    set({ bookKey: null, status: null });
  },

  async start(confirm, guest) {
    const { bookKey } = get();
    const book = bookKey ? useBookDataStore.getState().booksData[bookKey]?.book : null;
    if (!bookKey || !book) return null;
    lastStart = { confirm, guest };
    const title = String(book.title ?? '');
    try {
      return await startRetypeset({
        uploading: () => get().uploading,
        measure: () => measure(bookKey),
        capacity: getConversionCapacity,
        confirm,
        guest,
        bookId: book.bookId ? String(book.bookId) : null,
        ensureUploaded: async () => {
          set({ uploading: true, uploadPercent: 0 });
          try {
            return await uploadMissingFile(bookKey, (percent) => {
              set({ uploadPercent: percent });
              void appEventBus.dispatch(TXT_UPLOAD_PERCENT_EVENT, { percent });
            });
          } finally {
            set({ uploading: false });
          }
        },
        start: requestConversion,
        log: (result) => logger.info(LOG, { result }),
        notify: (outcome) => {
          if (outcome === 'file_too_large')
            message({ msgType: 'error', content: `${translate('ai_layout_file_too_large')}: ${translate('ai_layout_file_too_large_desc')}` });
          else if (outcome === 'no_seat')
            message({ msgType: 'warning', content: `${translate('ai_layout_please_wait')} ${translate('ai_layout_too_many_users')}` });
          else
            message({
              msgType: 'error',
              key: UPLOAD_NOTICE_KEY,
              duration: 2,
              content: retryNotice(null, translate('library_upload_fail', { title }), () => void get().start(confirm, guest)),
            });
        },
        started: () => {
          message({ msgType: 'destroy', key: TXT_FAILED_NOTICE_KEY });
          saveConversionConfig(bookKey, { transformPercent: 0 });
          set({ percent: 0, status: { epubStatus: 1 } });
          void appEventBus.dispatch(AppEvents.txtTransformPercentChange, { percent: 0 });
          monitor?.stop();
          get().detach(bookKey);
          get().attach(bookKey);
        },
      });
    } catch (error) {
      console.error('AI layout start failed', error);
      message({ msgType: 'error', content: translate('common_operation_failed') });
      return 'failed';
    }
  },

  takeCompletion(bookKey) {
    if (get().completionFor !== bookKey) return false;
    set({ completionFor: null });
    saveConversionConfig(bookKey, { transformDoneConfirmed: true });
    return true;
  },
}));
