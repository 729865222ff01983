// A batch of 20 small books handed to the import runner, on an empty shelf and
// on one of 1,000, run inside Chromium by run.ts. The book service is a
// stand-in that stores the shelf record only; the local database, the shelf
// save, the projection and the stores are the page's own.
import {
  applyLocalMutations,
  deleteProfileDatabase,
  GUEST_DATABASE,
  subscribeLocalChanges,
  upsertLibraryBooks,
  waitLocalTransactions,
  type LibraryBook,
  type LocalChanges,
  type Mutation,
} from '@/core/db/index.ts';
import { useImportStore, useLibraryStore } from '@/core/stores/index.ts';
import { projectDatabase } from '@/core/syncProvider/index.ts';
import { mirrorProtection } from '@/core/syncProvider/mirror.ts';
import { importStoreLink } from '@/core/startup/import/link.ts';
import { runImportBatch, type ImportEnv, type ImportService } from '@/core/startup/import/batch.ts';
import type { PageBenchResult } from './bundle.ts';

const name = GUEST_DATABASE;
const BATCH = 20;

const shelved = (i: number): Mutation => ({
  store: 'books',
  id: `book:b${i}`,
  patch: { bookId: `b${i}`, hash: `h${i}`, title: `Book ${i}`, author: 'Someone', format: 'EPUB', createdAt: i, downloadedAt: i, lastReadBookId: `b${i}` },
});

const service: ImportService = {
  databaseName: name,
  async importBook(file, books, _save, _cover, _overwrite, known) {
    const now = Date.now();
    const bookId = crypto.randomUUID();
    const book: LibraryBook = {
      hash: known!.fileMd5!,
      format: 'EPUB',
      title: file.name,
      author: 'Someone',
      createdAt: now,
      uploadedAt: null,
      downloadedAt: now,
      updatedAt: now,
      needTransform: false,
      sourceFileType: 'epub',
      lastReadBookId: bookId,
      bookId,
      groupId: null,
      synced: false,
    };
    books.unshift(book);
    book.coverImageUrl = `blob:cover-${book.hash}`;
    await upsertLibraryBooks(name, [book]);
    return book;
  },
  uploadBook: async () => ({ queued: false, taskId: '' }),
  alignConvertedDerivedBookCovers: async (books) => [...books],
  saveLibraryBooks: (books) => upsertLibraryBooks(name, books),
};

const env: ImportEnv = {
  service: async () => service,
  library: () => useLibraryStore.getState().library,
  setLibrary: (books) => useLibraryStore.getState().setLibrary(books),
  isGuest: () => true,
  autoUpload: () => false,
  selectedGroupId: () => null,
  saveShelfBooksMetadata: async () => undefined,
  waitForTransfer: async () => ({}),
  md5: async (file) => `m${(file as File).name}`,
  notify: () => {},
  t: (key) => key,
  dispatch: () => {},
  usage: () => {},
  store: useImportStore,
};

// The page's projection follows every write, one at a time, as the sync runner
// does, and the import's protection is copied into the database as it changes.
let projecting = Promise.resolve();
subscribeLocalChanges((db, changes?: LocalChanges) => {
  projecting = projecting.then(() => projectDatabase(db, { imports: null, loadSettings: async () => null }, changes).then(() => {}));
});

let stopMirror = () => {};
async function shelfOf(size: number): Promise<void> {
  stopMirror();
  await projecting;
  await waitLocalTransactions();
  await deleteProfileDatabase(name);
  if (size > 0) await applyLocalMutations(name, Array.from({ length: size }, (_, i) => shelved(i)));
  await projecting;
  await projectDatabase(name, { imports: null, loadSettings: async () => null });
  stopMirror = mirrorProtection(name, importStoreLink);
}

let batches = 0;
async function importBatch(): Promise<number> {
  const round = batches++;
  const files = Array.from({ length: BATCH }, (_, i) => new File([`book ${round}-${i}`], `r${round}-${i}.epub`));
  const start = performance.now();
  await runImportBatch({ files, importType: 'select' }, { ...env, limits: { finishedMs: 0 } });
  await projecting;
  return performance.now() - start;
}

async function median(size: number, rounds: number): Promise<number> {
  const samples: number[] = [];
  for (let r = 0; r < rounds; r++) {
    await shelfOf(size);
    samples.push(await importBatch());
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

export async function runBenchmarks(): Promise<PageBenchResult[]> {
  await median(0, 1);
  const empty = await median(0, 5);
  const full = await median(1_000, 5);
  return [
    {
      name: `import ${BATCH} books into a shelf of 1,000`,
      medianMs: full,
      targetMs: Math.round(empty * 1.5),
      baselineMs: empty,
      baseline: `the same ${BATCH} into an empty shelf`,
    },
  ];
}
