// Books on their way onto the shelf: the import batch's entries, counts and
// cancellation, which the shelf, the progress panel and the sync's
// protection mirror read.
import { create } from 'zustand';
import type { LibraryBook, ShelfBook } from '@/core/db';

export type ImportStatus = 'not_started' | 'in_progress' | 'failed';
export type ImportResult = 'succeeded' | 'failed' | 'skipped';

export interface ImportingBook {
  hash: string;
  name: string;
  size: number;
  uid: string;
  createdAt: number;
  importStatus: ImportStatus;
  importProgress: number;
  originFileObj?: File;
  groupId?: string | null;
  forceUpload?: boolean;
  bookId?: string;
  title?: string;
  author?: string;
  format?: string;
  sourceFileType?: string;
  needTransform?: boolean;
  status?: number;
  downloadedAt?: number | null;
  /** Why the import failed, for the batch's result. */
  failReason?: string;
  _retry?: () => void;
  _onFinish?: (result: ImportResult) => void;
}

/** A file of the batch that did not make it, and why. */
export interface ImportFailure {
  name: string;
  reason: string;
}

/** 0 idle, 1 importing, 2 finished (shown until dismissed). */
export type ImportingStatus = 0 | 1 | 2;

export const PROGRESS_TICK_MS = 2_000;

// ---------------------------------------------------------------- predicates

type StatusOf = Pick<LibraryBook, 'status' | 'sourceFileType' | 'format' | 'needTransform' | 'deletedAt'>;

export const isBookConverting = (book: Pick<StatusOf, 'status'>): boolean =>
  book.status === 2 || book.status === 3 || book.status === 5;

export const isServerConvertedFormat = (book: Pick<StatusOf, 'sourceFileType' | 'format'>): boolean => {
  const type = String(book.sourceFileType || book.format || '').toLowerCase();
  return type === 'docx' || type === 'md';
};

export const needsServerConversion = (book: StatusOf): boolean =>
  book.status !== 1 && isServerConvertedFormat(book) && (isBookConverting(book) || (!!book.needTransform && book.status !== 4));

export const isConversionFailed = (book: StatusOf): boolean => book.status === 4 && isServerConvertedFormat(book);

export const isBookVisible = (book: Pick<StatusOf, 'deletedAt' | 'status'>): boolean => !book.deletedAt && book.status !== 5;

export const isBookOpenable = (book: StatusOf): boolean =>
  isBookVisible(book) && !isConversionFailed(book) && !needsServerConversion(book);

export const bookFormatLabel = (book: Pick<StatusOf, 'sourceFileType' | 'format'>): string =>
  String(book.sourceFileType || book.format || '').toUpperCase();

// ---------------------------------------------------------------- the store

export interface ImportState {
  importingBooks: ImportingBook[];
  importingStatus: ImportingStatus;
  allImportingCount: number;
  currentImportIndex: number;
  importingSuccess: number;
  importingFail: number;
  importingFailures: ImportFailure[];
  abortController: AbortController | null;
  importingNeedTransBooks: ShelfBook[];
  importingBatchHashes: string[];
  setImportingStatus(status: ImportingStatus): void;
  setAllImportingCount(count: number): void;
  setCurrentImportIndex(index: number): void;
  setImportingBooks(list: ImportingBook[]): void;
  updateImportingBook(hash: string, patch: Partial<ImportingBook>): void;
  accumulateImportingBook(hash: string, field: 'importProgress', step: number, limit: number): void;
  resetImportingBookProgress(hash: string): void;
  finishImportingBookProgress(hash: string): void;
  removeImportingBook(hash?: string, recount?: boolean): void;
  setImportingSuccess(n?: number): void;
  setImportingFail(n?: number): void;
  addImportingFailure(failure: ImportFailure): void;
  resetImportingState(): void;
  setAbortController(handle: AbortController | null): void;
  addImportingNeedTransBook(book: ShelfBook): void;
  retryFailedBook(hash: string): void;
}

const tickers = new Map<string, ReturnType<typeof setInterval>>();

function stopTicker(hash: string): void {
  const timer = tickers.get(hash);
  if (timer !== undefined) clearInterval(timer);
  tickers.delete(hash);
}

function clampProgress(entry: ImportingBook, patch: Partial<ImportingBook>): Partial<ImportingBook> {
  if (patch.importProgress === undefined) return patch;
  const cap = isBookConverting({ status: patch.status ?? entry.status }) ? 80 : 100;
  return { ...patch, importProgress: Math.max(entry.importProgress, Math.min(cap, patch.importProgress)) };
}

export const useImportStore = create<ImportState>((set, get) => ({
  importingBooks: [],
  importingStatus: 0,
  allImportingCount: 0,
  currentImportIndex: 1,
  importingSuccess: 0,
  importingFail: 0,
  importingFailures: [],
  abortController: null,
  importingNeedTransBooks: [],
  importingBatchHashes: [],
  setImportingStatus: (importingStatus) => set({ importingStatus }),
  setAllImportingCount: (allImportingCount) => set({ allImportingCount }),
  setCurrentImportIndex: (currentImportIndex) => set({ currentImportIndex }),
  setImportingBooks(list) {
    const state = get();
    const importing = state.importingStatus === 1;
    const kept = importing ? state.importingBooks : state.importingBooks.filter((entry) => isBookConverting(entry));
    const present = new Set(kept.map((entry) => entry.hash));
    const added = list.filter((entry) => !present.has(entry.hash) && present.add(entry.hash));
    const hashes = added.map((entry) => entry.hash);
    if (importing) {
      set({
        importingBooks: [...kept, ...added],
        allImportingCount: state.allImportingCount + added.length,
        importingBatchHashes: [...new Set([...state.importingBatchHashes, ...hashes])],
      });
    } else {
      set({
        importingBooks: [...kept, ...added],
        allImportingCount: added.length,
        currentImportIndex: 1,
        importingSuccess: 0,
        importingFail: 0,
        importingFailures: [],
        importingBatchHashes: hashes,
      });
    }
  },
  updateImportingBook(hash, patch) {
    set({
      importingBooks: get().importingBooks.map((entry) => (entry.hash === hash ? { ...entry, ...clampProgress(entry, patch) } : entry)),
    });
  },
  accumulateImportingBook(hash, field, step, limit) {
    if (tickers.has(hash)) return;
    const timer = setInterval(() => {
      const entry = get().importingBooks.find((e) => e.hash === hash);
      if (!entry || entry[field] >= limit) return stopTicker(hash);
      get().updateImportingBook(hash, { [field]: Math.min(limit, entry[field] + step) });
    }, PROGRESS_TICK_MS);
    tickers.set(hash, timer);
  },
  resetImportingBookProgress(hash) {
    stopTicker(hash);
    // Progress never goes back through an update, so this one is set directly.
    set({
      importingBooks: get().importingBooks.map((e) => (e.hash === hash ? { ...e, importStatus: 'not_started', importProgress: 0 } : e)),
    });
  },
  finishImportingBookProgress(hash) {
    stopTicker(hash);
    get().updateImportingBook(hash, { importStatus: 'in_progress', importProgress: 100 });
  },
  removeImportingBook(hash, recount = false) {
    const all = get().importingBooks;
    const removed = hash === undefined ? all : all.filter((e) => e.hash === hash);
    for (const entry of removed) stopTicker(entry.hash);
    const left = hash === undefined ? [] : all.filter((e) => e.hash !== hash);
    set({ importingBooks: left, ...(recount ? { allImportingCount: left.length } : {}) });
  },
  setImportingSuccess: (n) => set({ importingSuccess: n ?? get().importingSuccess + 1 }),
  setImportingFail: (n) => set({ importingFail: n ?? get().importingFail + 1 }),
  addImportingFailure: (failure) => set({ importingFailures: [...get().importingFailures, failure] }),
  resetImportingState: () =>
    set({ importingSuccess: 0, importingFail: 0, importingFailures: [], currentImportIndex: 1, allImportingCount: 0 }),
  setAbortController(handle) {
    const previous = get().abortController;
    if (previous && previous !== handle) previous.abort();
    set({ abortController: handle });
  },
  addImportingNeedTransBook(book) {
    const list = get().importingNeedTransBooks.filter((b) => b.hash !== book.hash);
    set({ importingNeedTransBooks: [...list, book] });
  },
  retryFailedBook(hash) {
    const entry = get().importingBooks.find((e) => e.hash === hash);
    if (entry?.importStatus === 'failed') entry._retry?.();
  },
}));
