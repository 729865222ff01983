import 'fake-indexeddb/auto';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import en from '@/public/locales/en.json';
import { listLibraryBooks, upsertLibraryBooks, type LibraryBook, type ShelfBook } from '@/core/db';
import { useImportStore } from '@/core/stores';
import { md5OfBlob } from '@/core/transfers';
import { fixtureFile, installDomParser, serviceOfOwnDatabase } from '../../appService/test-support.ts';
import { MAX_BOOK_BYTES, runImportBatch, type ImportEnv, type NamedItem } from './batch.ts';

beforeAll(installDomParser);

const initial = useImportStore.getState();
afterEach(() => useImportStore.setState(initial, true));

const t = (key: string, options: Record<string, unknown> = {}) =>
  String((en as unknown as Record<string, string>)[key] ?? key).replace(/\{\{\s*(\w+)\s*\}\}/g, (_, name: string) => String(options[name]));

interface Setup {
  guest?: boolean;
  autoUpload?: boolean;
  failUpload?: boolean;
}

function environment({ guest = true, autoUpload = true, failUpload = false }: Setup = {}) {
  const uploads: string[] = [];
  const { service } = serviceOfOwnDatabase({
    enqueue: async (_db, book) => {
      if (failUpload) throw new Error('offline');
      uploads.push(book.title ?? '');
      return `task-${uploads.length}`;
    },
  });
  let library: ShelfBook[] = [];
  const created: LibraryBook[] = [];
  const messages: string[] = [];
  const events: string[] = [];
  const env: ImportEnv = {
    service: async () => service,
    library: () => library,
    setLibrary: (books) => void (library = books),
    isGuest: () => guest,
    autoUpload: () => autoUpload,
    selectedGroupId: () => null,
    saveShelfBooksMetadata: async (books) => void created.push(...books),
    waitForTransfer: async () => ({}),
    md5: md5OfBlob,
    notify: (kind, text) => void messages.push(`${kind}: ${text}`),
    t,
    dispatch: (event) => void events.push(event),
    usage: () => {},
    store: useImportStore,
    limits: { finishedMs: 0 },
  };
  return { env, uploads, created, messages, events, shelf: () => library };
}

const counts = () => {
  const s = useImportStore.getState();
  return { status: s.importingStatus, success: s.importingSuccess, fail: s.importingFail, all: s.allImportingCount };
};

const docx = () => new File([new TextEncoder().encode('PK\u0003\u0004 not really a document')], 'report.docx');

// Real books through the real local book service: seconds on a busy machine.
describe('the batch runner', { timeout: 30_000 }, () => {
  it('imports one file given twice once and skips the second without a message', async () => {
    const { env, messages, events, shelf } = environment();
    const file = await fixtureFile('epub2.epub');
    const answer = await runImportBatch({ files: [file, file], importType: 'select' }, env);
    expect(answer).toHaveLength(1);
    expect(shelf().filter((b) => !b.deletedAt)).toHaveLength(1);
    expect(counts()).toEqual({ status: 2, success: 1, fail: 0, all: 2 });
    expect(messages).toEqual([]);
    expect(events).toEqual(['importFinal']);
  });

  it('says a book already on the shelf was skipped', async () => {
    const { env, messages } = environment();
    await runImportBatch({ files: [await fixtureFile('epub2.epub')], importType: 'select' }, env);
    const again = await runImportBatch({ files: [await fixtureFile('epub2.epub', 'A much longer name for the same book.epub')], importType: 'select' }, env);
    expect(again).toHaveLength(1);
    expect(messages).toEqual(['warning: A much longer name for th... is already in the shelf and has been skipped.']);
    expect(counts()).toMatchObject({ success: 0, fail: 0 });
  });

  it.each([
    { name: 'a guest EPUB stays local', setup: { guest: true }, file: () => fixtureFile('epub2.epub'), uploads: 0 },
    { name: 'a guest DOCX is uploaded for conversion', setup: { guest: true }, file: async () => docx(), uploads: 1 },
    { name: 'an account EPUB is uploaded', setup: { guest: false }, file: () => fixtureFile('epub2.epub'), uploads: 1 },
    { name: 'an account without automatic upload keeps it local', setup: { guest: false, autoUpload: false }, file: () => fixtureFile('epub2.epub'), uploads: 0 },
  ])('$name', async ({ setup, file, uploads: expected }) => {
    const { env, uploads, created, events } = environment(setup);
    const answer = await runImportBatch({ files: [await file()], importType: 'select' }, env);
    expect(answer).toHaveLength(1);
    expect(uploads).toHaveLength(expected);
    expect(created.map((b) => b.sourceFileMd5)).toEqual(expected ? [answer[0]!.hash] : []);
    expect(counts()).toMatchObject({ status: 2, success: 1, fail: 0 });
    // A book the service converts is followed until the conversion ends.
    const converting = answer[0]!.needTransform === true;
    expect(events.includes('syncBooks')).toBe(converting);
    expect(useImportStore.getState().importingNeedTransBooks.map((b) => b.hash)).toEqual(converting ? [answer[0]!.hash] : []);
  });

  it('keeps a book whose upload failed, marked for a later upload, and counts a success', async () => {
    const { env, shelf } = environment({ guest: false, failUpload: true });
    const [book] = await runImportBatch({ files: [await fixtureFile('epub2.epub')], importType: 'select' }, env);
    expect(book!.cloudSyncFailed).toBe(true);
    expect(shelf().find((b) => b.hash === book!.hash)?.cloudSyncFailed).toBe(true);
    expect(counts()).toMatchObject({ status: 2, success: 1, fail: 0 });
  });

  it('writes only the imported book after an import, not the books the shelf already held', async () => {
    const { env, shelf } = environment({ guest: false, failUpload: true });
    const service = (await env.service())!;
    await upsertLibraryBooks(service.databaseName, [
      { bookId: 'b1', hash: 'h1', title: 'One', downloadedAt: 5 },
      { bookId: 'b2', hash: 'h2', title: 'Two', downloadedAt: 6 },
    ]);
    const before = await listLibraryBooks(service.databaseName);
    env.setLibrary(before);
    const save = vi.spyOn(service, 'saveLibraryBooks');
    const [book] = await runImportBatch({ files: [await fixtureFile('epub2.epub')], importType: 'select' }, env);
    expect(save.mock.calls.map(([books]) => books.map((b) => b.hash))).toEqual([[book!.hash]]);
    expect(shelf().map((b) => b.hash)).toEqual([book!.hash, 'h1', 'h2']);
    const stored = await listLibraryBooks(service.databaseName);
    expect(stored.find((b) => b.hash === book!.hash)?.cloudSyncFailed).toBe(true);
    expect(stored.filter((b) => b.hash !== book!.hash)).toEqual(before);
  });

  it('names a store write refused for room as not enough disk space, and other failures as they are', async () => {
    const { env } = environment();
    const refusals: [unknown, StorageManager | undefined][] = [
      [new DOMException('The quota has been exceeded.', 'QuotaExceededError'), undefined],
      [new Error('Local transaction aborted'), { estimate: async () => ({ quota: 100, usage: 99 }) } as StorageManager],
      [new Error('Local transaction aborted'), { estimate: async () => ({ quota: 1e12, usage: 1 }) } as StorageManager],
      [new Error('Unreadable book'), { estimate: async () => ({ quota: 100, usage: 99 }) } as StorageManager],
    ];
    const reasons: string[] = [];
    for (const [at, [refusal, storage]] of refusals.entries()) {
      const service = await env.service();
      const refusing = Object.create(service, { importBook: { value: async () => Promise.reject(refusal) } });
      vi.stubGlobal('navigator', { storage });
      const file = new File([`refused ${at}`], `refused ${at}.epub`);
      await runImportBatch({ files: [file], importType: 'select' }, { ...env, service: async () => refusing });
      reasons.push(useImportStore.getState().importingFailures.at(-1)?.reason ?? '');
    }
    vi.unstubAllGlobals();
    expect(reasons).toEqual(['Not enough disk space', 'Not enough disk space', 'Local transaction aborted', 'Unreadable book']);
  });

  it('refuses 21 files and unsupported ones with messages, and a file that fails never stops the batch', async () => {
    const { env, messages } = environment();
    const many = Array.from({ length: 21 }, (_, i) => new File(['x'], `book ${i}.epub`));
    expect(await runImportBatch({ files: many, importType: 'select' }, env)).toEqual([]);
    expect(messages.splice(0)).toEqual(['warning: File limit exceeded. Please select up to 20 files.']);
    expect(counts().status).toBe(0);

    expect(await runImportBatch({ files: [new File(['x'], 'cover.jpg')], importType: 'select' }, env)).toEqual([]);
    expect(messages.splice(0)).toEqual([
      'warning: Unsupported files skipped. Supported formats: epub, mobi, azw, azw3, fb2, cbz, pdf, txt, docx, md',
    ]);

    // Handed-over items: a folder named like a book and an oversized file fail when loaded.
    const good = await fixtureFile('epub3.epub');
    const items: NamedItem[] = [{ name: 'x.epub' }, { name: 'huge.pdf' }, { name: good.name }];
    const load = async (item: NamedItem) => {
      if (item.name === 'x.epub') throw { code: 'EXTERNAL_FILE_NOT_REGULAR', message: 'Only regular files can be imported.' };
      if (item.name === 'huge.pdf') return Object.defineProperty(new File(['x'], 'huge.pdf'), 'size', { value: MAX_BOOK_BYTES });
      return good;
    };
    const answer = await runImportBatch({ files: items, load, importType: 'drag' }, env);
    expect(answer).toHaveLength(1);
    expect(messages).toEqual(['warning: x.epub: Action failed, please try again', 'warning: Oversized files skipped']);
    expect(counts()).toEqual({ status: 2, success: 1, fail: 2, all: 3 });
  });

  it('stops a cancelled batch before its next file', async () => {
    const { env, shelf } = environment();
    const files = [await fixtureFile('epub2.epub'), await fixtureFile('epub3.epub')];
    let loads = 0;
    const load = async (file: File) => {
      loads++;
      return file;
    };
    // Cancelled as the first book lands on the shelf.
    const stop = useImportStore.subscribe((state) => state.importingSuccess === 1 && state.abortController?.abort());
    await runImportBatch({ files, load, importType: 'select' }, env);
    stop();
    expect(loads).toBe(1);
    expect(shelf().map((b) => b.title)).toHaveLength(1);
  });
});
