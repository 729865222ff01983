// The open PDF's conversion: its status on the service, the percent stored
// in the book configuration, the completion dialog and the failure notice.
import { create } from 'zustand';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { useBookDataStore } from '../store/bookData.ts';
import { getConversionStatus, startConversion } from './api.ts';
import { asksCompletion } from './buttons.ts';
import { conversionConfig, saveConversionConfig } from './bookConfig.ts';
import { uploadMissingFile } from './guestUpload.ts';
import { retryNotice } from './shared.tsx';
import { ConversionMonitor } from './monitor.ts';
import { FAILED_PERCENT, type ConversionStatus } from './progress.ts';

export const FAILED_NOTICE_KEY = 'pdf-convert-failed';
export const UPLOAD_PERCENT_EVENT = 'uploadPercentChange';

export interface ConversionState {
  bookKey: string | null;
  status: ConversionStatus | null;
  percent: number;
  textKey: string;
  /** A completion dialog the page should show (the book key), once. */
  completionFor: string | null;
  attach(bookKey: string): void;
  detach(bookKey: string): void;
  uploading: boolean;
  uploadPercent: number;
  /** The converted EPUB's download percent while it downloads, else null. */
  downloadPercent: number | null;
  setDownload(percent: number | null): void;
  /** A download or opening of the converted EPUB failed: the percent is marked failed. */
  downloadFailed(bookKey: string): void;
  start(guest?: boolean): Promise<void>;
  /** True once per dialog: the caller shows it. */
  takeCompletion(bookKey: string): boolean;
}

let monitor: ConversionMonitor | null = null;
// The books whose start this page asked for: only those get the dialog.
const pendingNotice = new Set<string>();
const config = conversionConfig;
const saveConfig = saveConversionConfig;

export const useConversionStore = create<ConversionState>((set, get) => ({
  bookKey: null,
  status: null,
  percent: 0,
  textKey: '',
  completionFor: null,
  uploading: false,
  uploadPercent: 0,
  downloadPercent: null,

  setDownload(percent) {
    set({ downloadPercent: percent });
  },

  downloadFailed(bookKey) {
    if (get().bookKey !== bookKey) return;
    set({ percent: FAILED_PERCENT });
    saveConfig(bookKey, { transformPercent: FAILED_PERCENT });
  },

  attach(bookKey) {
    const book = useBookDataStore.getState().booksData[bookKey]?.book;
    if (get().bookKey === bookKey && monitor) return;
    monitor?.stop();
    monitor = null;
    set({ bookKey, status: null, percent: Number(config(bookKey)?.transformPercent ?? 0), textKey: '', completionFor: null });
    if (!book?.bookId || String(book.format).toUpperCase() !== 'PDF' || book.sourceBookId) return;
    const bookId = String(book.bookId);
    monitor = new ConversionMonitor('pdf', {
      fetchStatus: () => getConversionStatus(bookId),
      storedPercent: () => get().percent,
      onPercent: (percent, textKey) => {
        set({ percent, textKey });
        saveConfig(bookKey, { transformPercent: percent });
        const text = textKey ? translate(textKey, { current: get().status?.current, total: get().status?.total }) : '';
        void appEventBus.dispatch(AppEvents.transformPercentChange, { percent, text });
        void appEventBus.dispatch(AppEvents.readerTransformStatusChange, { bookKey, type: 'pdf', percent, text });
      },
      onStatus: (status) => set({ status }),
      onConverted: () => {
        logger.info('logic_reader_headerBar_pdfConvert', { result: 'succeeded' });
        const current = useBookDataStore.getState().booksData[bookKey]?.book;
        if (current && pendingNotice.has(bookKey) && asksCompletion(current, config(bookKey))) {
          pendingNotice.delete(bookKey);
          saveConfig(bookKey, { transformDoneConfirmed: true });
          set({ completionFor: bookKey });
        }
      },
      onFailed: (status) => {
        pendingNotice.delete(bookKey);
        const retry = Number(status.epubStatus) === 3;
        logger.info('logic_reader_headerBar_pdfConvert', { result: retry ? 'failed' : 'notSupport' });
        void appEventBus.dispatch(AppEvents.globalMessage, {
          msgType: 'error',
          key: FAILED_NOTICE_KEY,
          duration: 0,
          content: retryNotice('conversion-failed', translate('reader_pdf_convert_failed_title'), retry ? () => void get().start() : null),
        });
      },
      onError: (error) => console.warn('Could not read the conversion status', error),
    });
    monitor.start();
  },

  detach(bookKey) {
    if (get().bookKey !== bookKey) return;
    monitor?.stop();
    monitor = null;
    set({ bookKey: null, status: null });
  },

  async start(guest = false) {
    const { bookKey } = get();
    const book = bookKey ? useBookDataStore.getState().booksData[bookKey]?.book : null;
    if (!bookKey || !book?.bookId || book.pdfEncrypted || get().uploading) return;
    logger.info('click_reader_headerBar_pdfConvert', {});
    let bookId = String(book.bookId);
    if (guest) {
      set({ uploading: true, uploadPercent: 0 });
      try {
        bookId = await uploadMissingFile(bookKey, (percent) => {
          set({ uploadPercent: percent });
          void appEventBus.dispatch(UPLOAD_PERCENT_EVENT, { percent });
        });
      } catch (error) {
        console.error('Upload before the conversion failed', error);
        void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate('library_upload_fail', { title: String(book.title ?? '') }) });
        return;
      } finally {
        set({ uploading: false });
      }
    }
    try {
      await startConversion(bookId);
    } catch {
      return;
    }
    if (config(bookKey)?.transformDoneConfirmed) pendingNotice.delete(bookKey);
    else pendingNotice.add(bookKey);
    void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'destroy', key: FAILED_NOTICE_KEY });
    saveConfig(bookKey, { transformPercent: 0, transformDoneConfirmed: false });
    set({ percent: 0, textKey: 'reader_pdf_waiting_parse', status: { epubStatus: 1, status: 'waiting_parse' } });
    monitor?.stop();
    monitor?.start();
  },

  takeCompletion(bookKey) {
    if (get().completionFor !== bookKey) return false;
    set({ completionFor: null });
    return true;
  },
}));
