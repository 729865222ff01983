import { afterEach, describe, expect, it } from 'vitest';
import {
  isBookConverting,
  isBookOpenable,
  isConversionFailed,
  needsServerConversion,
  useImportStore,
  type ImportingBook,
} from './imports.ts';

const initial = useImportStore.getState();
afterEach(() => useImportStore.setState(initial, true));

describe('book status predicates', () => {
  it.each([
    { book: { status: 1, format: 'EPUB' }, converting: false, needs: false, failed: false, openable: true },
    { book: { status: 2, sourceFileType: 'docx' }, converting: true, needs: true, failed: false, openable: false },
    { book: { needTransform: true, sourceFileType: 'md' }, converting: false, needs: true, failed: false, openable: false },
    { book: { status: 4, needTransform: true, sourceFileType: 'DOCX' }, converting: false, needs: false, failed: true, openable: false },
    // Only the service's formats wait for it: a PDF being converted still opens.
    { book: { status: 3, format: 'PDF' }, converting: true, needs: false, failed: false, openable: true },
    { book: { status: 5, format: 'EPUB' }, converting: true, needs: false, failed: false, openable: false },
    { book: { status: 1, format: 'EPUB', deletedAt: 5 }, converting: false, needs: false, failed: false, openable: false },
  ])('$book', ({ book, converting, needs, failed, openable }) => {
    expect([isBookConverting(book), needsServerConversion(book), isConversionFailed(book), isBookOpenable(book)]).toEqual([
      converting,
      needs,
      failed,
      openable,
    ]);
  });
});

const entry = (hash: string, patch: Partial<ImportingBook> = {}): ImportingBook => ({
  hash,
  name: `${hash}.epub`,
  size: 1,
  uid: hash,
  createdAt: 1,
  importStatus: 'not_started',
  importProgress: 0,
  ...patch,
});

describe('the import store', () => {
  it('adds entries once; a new batch keeps only converting entries and starts its counts afresh', () => {
    const store = useImportStore.getState;
    store().setImportingStatus(1);
    store().setImportingBooks([entry('a'), entry('b', { status: 2 })]);
    store().setImportingBooks([entry('a'), entry('c')]);
    expect(store().importingBooks.map((e) => e.hash)).toEqual(['a', 'b', 'c']);
    expect(store().allImportingCount).toBe(3);
    expect(store().importingBatchHashes).toEqual(['a', 'b', 'c']);

    store().setImportingSuccess();
    store().setImportingStatus(0);
    store().setImportingBooks([entry('d')]);
    expect(store().importingBooks.map((e) => e.hash)).toEqual(['b', 'd']);
    expect([store().allImportingCount, store().importingSuccess, store().importingBatchHashes]).toEqual([1, 0, ['d']]);
  });

  it('never moves progress back, and holds a converting book at 80', () => {
    const store = useImportStore.getState;
    store().setImportingStatus(1);
    store().setImportingBooks([entry('a')]);
    store().updateImportingBook('a', { importProgress: 50 });
    store().updateImportingBook('a', { importProgress: 20 });
    expect(store().importingBooks[0]!.importProgress).toBe(50);
    store().updateImportingBook('a', { importProgress: 100, status: 3 });
    expect(store().importingBooks[0]!.importProgress).toBe(80);
    store().resetImportingBookProgress('a');
    expect(store().importingBooks[0]).toMatchObject({ importStatus: 'not_started', importProgress: 0 });
  });

  it('retries only a failed entry and cancels the previous batch when a new one takes over', () => {
    const store = useImportStore.getState;
    let retried = 0;
    store().setImportingStatus(1);
    store().setImportingBooks([entry('a', { _retry: () => retried++ })]);
    store().retryFailedBook('a');
    store().updateImportingBook('a', { importStatus: 'failed' });
    store().retryFailedBook('a');
    expect(retried).toBe(1);

    const first = new AbortController();
    store().setAbortController(first);
    store().setAbortController(new AbortController());
    expect(first.signal.aborted).toBe(true);
  });
});
