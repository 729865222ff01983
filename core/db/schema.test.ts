import 'fake-indexeddb/auto';
import { describe, expect, test } from 'vitest';
import {
  booksWithHash,
  deletedBookWithHash,
  getAllEntities,
  idbRequest,
  INDEXES,
  listLibraryBooks,
  loadBookConfigRecord,
  openProfileDatabase,
  runLocalTransaction,
  STORES,
  type BookNote,
  type LibraryBook,
  type ReadingPosition,
} from './index.ts';
import { KEY_PATHS, type IndexSpec } from './schema.ts';
import { fillProfile, freshName, PROFILE_BOOKS } from './testing.ts';

type Dump = Record<string, unknown[]>;

function dump(name: string): Promise<Dump> {
  return runLocalTransaction(name, STORES, 'readonly', async (tx) => {
    const all = await Promise.all(STORES.map((store) => idbRequest(tx.objectStore(store).getAll())));
    return Object.fromEntries(STORES.map((store, at) => [store, all[at]!]));
  });
}

// Every version before 8 had all stores but the counted marks.
const OLD_STORES = STORES.filter((store) => store !== 'countedMarks');

// The stores as an earlier version made them, with the indexes it had.
function writeVersion(name: string, version: number, indexes: Partial<Record<string, readonly IndexSpec[]>>, records: Dump): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, version);
    request.onupgradeneeded = () => {
      for (const store of OLD_STORES) {
        const created = request.result.createObjectStore(store, { keyPath: KEY_PATHS[store] });
        for (const index of indexes[store] ?? []) created.createIndex(index.name, index.keyPath);
      }
    };
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const tx = db.transaction([...OLD_STORES], 'readwrite');
      for (const store of OLD_STORES) for (const record of records[store]!) tx.objectStore(store).put(record);
      tx.oncomplete = () => {
        db.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

// Version 6 had every index but the tasks' operation index.
const VERSION_6_INDEXES = { ...INDEXES, tasks: INDEXES.tasks!.filter((index) => index.name !== 'operation') };

const filled = (async () => {
  const name = freshName('fixture');
  await fillProfile(name);
  return name;
})();

describe('schema version 8', () => {
  test.each([
    [5, {}],
    [6, VERSION_6_INDEXES],
    [7, INDEXES],
  ])('the upgrade from version %i keeps every record, store and key path, indexes what was there and counts the marks as their writers do', async (version, indexes) => {
    const records = await dump(await filled);
    expect(Object.values(records).every((list) => list.length > 0)).toBe(true);
    const { countedMarks: _written, ...older } = records;
    const old = freshName(`v${version}`);
    await writeVersion(old, version, indexes, older);

    const db = await openProfileDatabase(old);
    expect(db.version).toBe(8);
    expect(await dump(old)).toEqual(records);
    expect(await listLibraryBooks(old)).toEqual(await listLibraryBooks(await filled));
    const tx = db.transaction([...STORES]);
    for (const store of STORES) {
      const opened = tx.objectStore(store);
      expect(opened.keyPath).toBe(KEY_PATHS[store]);
      expect([...opened.indexNames].sort()).toEqual((INDEXES[store] ?? []).map((i) => i.name).sort());
    }
    const marksOfB1 = await idbRequest(tx.objectStore('marks').index('bookId').getAllKeys('b1'));
    expect(marksOfB1).toEqual(['mark:n1', 'mark:n2', 'mark:n3']);
    const queued = await idbRequest(tx.objectStore('tasks').index('status').count(IDBKeyRange.bound(['pending'], ['pending', []])));
    expect(queued).toBe((records.tasks as Array<{ status: string }>).filter((t) => t.status === 'pending').length);
    const renames = await idbRequest(tx.objectStore('tasks').index('operation').getAllKeys(IDBKeyRange.bound(['book.rename'], ['book.rename', []])));
    expect(renames.sort()).toEqual((records.tasks as Array<{ id: string; operation: string }>).filter((t) => t.operation === 'book.rename').map((t) => t.id).sort());
  });
});

// What the reads answered when they read whole stores.
async function scannedConfig(name: string, book: LibraryBook) {
  const noteId = book.sourceBookId || book.bookId;
  const type = book.sourceFileType?.toLowerCase() === 'txt' ? 'txt' : (book.format ?? '').toLowerCase();
  const [marks, positions] = [await getAllEntities<BookNote>(name, 'marks'), await getAllEntities<ReadingPosition>(name, 'positions')];
  const booknotes = marks
    .filter((m) => !m.deleted && m.value.bookId === noteId && (!m.value.bookType || m.value.bookType === type))
    .map((m) => m.value);
  const newest = positions
    .filter((p) => p.value.bookId === noteId && (p.value.fileKey || p.value.bookKey) === book.hash)
    .reduce<ReadingPosition | undefined>((best, p) => (!best || (p.value.lastReadAt ?? 0) > (best.lastReadAt ?? 0) ? p.value : best), undefined);
  return { booknotes, fraction: newest?.fraction, location: newest?.location };
}

async function scannedBooks(name: string, hash: string) {
  return (await getAllEntities<LibraryBook>(name, 'books')).filter((e) => e.value.hash === hash);
}

describe('indexed reads answer what the scans answered', () => {
  test.each(Object.entries(PROFILE_BOOKS))('the config of the %s book', async (_label, book) => {
    const name = await filled;
    const expected = await scannedConfig(name, book);
    const loaded = await loadBookConfigRecord(name, book);
    expect(loaded.booknotes).toEqual(expected.booknotes);
    expect([loaded.fraction, loaded.location]).toEqual([expected.fraction, expected.location]);
  });

  test('one book with notes, one without a book id and one with a read position all answer something', async () => {
    const name = await filled;
    expect((await loadBookConfigRecord(name, PROFILE_BOOKS.read!)).booknotes!.map((n) => n.id)).toEqual(['n1']);
    expect((await loadBookConfigRecord(name, PROFILE_BOOKS.unnamed!)).booknotes!.map((n) => n.id)).toEqual(['n6']);
    expect(await loadBookConfigRecord(name, PROFILE_BOOKS.converted!)).toMatchObject({ fraction: 0.5, location: 'epubcfi(/6/8)' });
  });

  test.each([['h1'], ['h5'], ['h2'], ['h7'], ['unknown']])('the books and the deleted book of hash %s', async (hash) => {
    const name = await filled;
    const scanned = await scannedBooks(name, hash);
    expect(await booksWithHash(name, [hash])).toEqual(scanned);
    expect(await deletedBookWithHash(name, hash)).toEqual(scanned.find((e) => e.deleted && e.value.deletedAt)?.value);
  });

  test('the deleted copy is found by its digest beside the live book', async () => {
    expect((await deletedBookWithHash(await filled, 'h1'))?.bookId).toBe('b6');
  });
});
