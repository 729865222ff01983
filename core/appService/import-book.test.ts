import 'fake-indexeddb/auto';
import { beforeAll, describe, expect, it } from 'vitest';
import { applyLocalMutations, bookLocalId, getEntity, listLibraryBooks, type LibraryBook } from '../db/index.ts';
import { tasksOf } from '../db/testing.ts';
import { UnsupportedBookFormatError } from '@/reader-engine/book/index.ts';
import { fileKeys, fixtureFile, installDomParser, serviceOfOwnDatabase } from './test-support.ts';

beforeAll(installDomParser);

const metadataTasks = async (db: string) => (await tasksOf(db)).filter((t) => t.operation === 'book.metadata');

// Imports hash, parse and store whole books: seconds on a busy machine.
describe('importBook', { timeout: 30_000 }, () => {
  it('stores the file, the cover and the shelf record; the same file again reuses the bookId', async () => {
    const { db, service } = serviceOfOwnDatabase();
    const books: LibraryBook[] = [];
    const first = await service.importBook(await fixtureFile('epub2.epub'), books);
    expect(first).toMatchObject({ format: 'EPUB', title: 'The Second Edition', author: 'Ann Writer', sourceFileType: 'epub', synced: false });
    expect(first!.hash).toMatch(/^[0-9a-f]{32}$/);
    const keys = await fileKeys(db);
    expect(keys).toEqual([`Quillo/Books/${first!.hash}/The Second Edition.epub`, `Quillo/Books/${first!.hash}/cover.png`]);
    expect(first!.coverImageUrl).toMatch(/^blob:/);

    const again = await service.importBook(await fixtureFile('epub2.epub', 'renamed copy.epub'), books);
    expect(again!.bookId).toBe(first!.bookId);
    expect(books).toHaveLength(1);
    expect(await fileKeys(db)).toEqual(keys);
    expect(await metadataTasks(db)).toHaveLength(1);
    expect((await listLibraryBooks(db)).map((b) => b.bookId)).toEqual([first!.bookId]);
  });

  it('revives a deleted book with the same hash into the chosen group', async () => {
    const { db, service } = serviceOfOwnDatabase();
    const books: LibraryBook[] = [];
    const book = (await service.importBook(await fixtureFile('epub3.epub'), books, true, true, false, undefined, 'old-group'))!;
    await applyLocalMutations(db, [{ store: 'books', id: bookLocalId(book), patch: { deletedAt: 1 }, deleted: true }]);
    books[0] = { ...book, deletedAt: 1, uploadedAt: 5 };

    const revived = (await service.importBook(await fixtureFile('epub3.epub'), books, true, true, false, undefined, 'new-group'))!;
    expect(revived).toMatchObject({ bookId: book.bookId, deletedAt: null, groupId: 'new-group', uploadedAt: null });
    const entity = await getEntity<LibraryBook>(db, 'books', bookLocalId(book));
    expect(entity).toMatchObject({ deleted: false, value: { deletedAt: null, groupId: 'new-group' } });
    expect((await listLibraryBooks(db)).map((b) => b.bookId)).toEqual([book.bookId]);

    // From the shelf, which lists no deleted books.
    await applyLocalMutations(db, [{ store: 'books', id: bookLocalId(book), patch: { deletedAt: 2 }, deleted: true }]);
    const shelf = await listLibraryBooks(db);
    expect(shelf).toEqual([]);
    const again = (await service.importBook(await fixtureFile('epub3.epub'), shelf, true, true, false, undefined, 'third-group'))!;
    expect(again).toMatchObject({ bookId: book.bookId, deletedAt: null, groupId: 'third-group' });
    expect((await listLibraryBooks(db)).map((b) => b.bookId)).toEqual([book.bookId]);
    expect(shelf.map((b) => b.bookId)).toEqual([book.bookId]);
  });

  it('imports a reader file named like a sample book; only sample ids and digests are refused', async () => {
    const { db, service } = serviceOfOwnDatabase();
    for (const name of ['162aa322-3e3c-4644-b25a-5014f4a761f5.epub', "alice's adventures in wonderland.epub"]) {
      expect(await service.importBook(await fixtureFile('epub2.epub', name), [])).not.toBeNull();
    }
    const { db: other, service: fresh } = serviceOfOwnDatabase();
    const source = { bookId: '162aa322-3e3c-4644-b25a-5014f4a761f5' };
    expect(await fresh.importBook(await fixtureFile('epub2.epub'), [], true, true, false, source)).toBeNull();
    expect(await fileKeys(other)).toEqual([]);
    expect(await fileKeys(db)).toHaveLength(2);
  });

  it('stores nothing for a book that cannot be opened, and passes an unsupported format on', async () => {
    const { db, service } = serviceOfOwnDatabase();
    await expect(service.importBook(await fixtureFile('epub-broken-no-container.epub'), [])).rejects.toThrow(/^Failed to open the book: /);
    const text = new File([new TextEncoder().encode('not a book at all, just words')], 'notes.bin');
    await expect(service.importBook(text, [])).rejects.toBeInstanceOf(UnsupportedBookFormatError);
    expect(await fileKeys(db)).toEqual([]);
    expect(await tasksOf(db)).toEqual([]);
  });

  it('converts a text book first, keeping its chapter map and its original text', async () => {
    const { db, service } = serviceOfOwnDatabase();
    const book = (await service.importBook(await fixtureFile('chapters.txt'), []))!;
    expect(book).toMatchObject({ format: 'EPUB', sourceFileType: 'txt' });
    expect(Array.isArray(book.txtChapterMap) && book.txtChapterMap.length).toBeGreaterThan(1);
    expect(await fileKeys(db)).toEqual([`Quillo/Books/${book.hash}/chapters.epub`, `Quillo/Books/${book.hash}/chapters.txt`]);
  });

  it('takes a digest the caller gives for the very file it gives, and hashes a converted text book itself', async () => {
    const { service } = serviceOfOwnDatabase();
    const given = 'a'.repeat(32);
    const epub = await service.importBook(await fixtureFile('epub2.epub'), [], true, true, false, { fileMd5: given });
    expect(epub!.hash).toBe(given);
    const text = await service.importBook(await fixtureFile('chapters.txt'), [], true, true, false, { fileMd5: given });
    expect(text!.hash).toMatch(/^[0-9a-f]{32}$/);
    expect(text!.hash).not.toBe(given);
  });

  it('imports a password-protected PDF as encrypted, titled by its name and without a cover', async () => {
    const locked = Object.assign(new Error('No password given'), { name: 'PasswordException' });
    const { db, service } = serviceOfOwnDatabase({ open: () => Promise.reject(locked) });
    const file = new File([new TextEncoder().encode('%PDF-1.7 locked')], 'Secret Report.pdf');
    const book = (await service.importBook(file, []))!;
    expect(book).toMatchObject({ format: 'PDF', pdfEncrypted: true, title: 'Secret Report', sourceFileType: 'pdf' });
    expect(await fileKeys(db)).toEqual([`Quillo/Books/${book.hash}/Secret Report.pdf`]);
  });

  it('downloads a URL into a file named by the source, and keeps the URL', async () => {
    const bytes = await (await fixtureFile('epub2.epub')).arrayBuffer();
    const asked: string[] = [];
    const download = async (url: string) => (asked.push(url), new Blob([bytes]));
    const { service } = serviceOfOwnDatabase({ download });
    const url = 'https://books.example/files/The%20Book.epub?sig=1';
    const book = (await service.importBook(url, [], true, true, false, { name: 'Given Name.epub' }))!;
    expect(asked).toEqual([url]);
    expect(book.url).toBe(url);
    expect(book.title).toBe('The Second Edition');
  });
  it('hands the book it opened to the reader of its profile once, and a stored book opened ahead the same way', async () => {
    const { service } = serviceOfOwnDatabase();
    const { service: other } = serviceOfOwnDatabase();
    const book = (await service.importBook(await fixtureFile('epub2.epub'), []))!;
    expect(await other.takeOpenedBook(book)).toBeNull();
    const kept = await service.takeOpenedBook(book);
    expect(kept!.book.metadata.title).toBe('The Second Edition');
    expect(kept!.file.size).toBeGreaterThan(0);
    expect(service.takeOpenedBook(book)).toBeNull();

    service.openBookAhead(book);
    service.openBookAhead(book);
    const ahead = await service.takeOpenedBook(book);
    expect(ahead!.book.metadata.title).toBe('The Second Edition');
    expect(await ahead!.file.arrayBuffer()).toEqual(await kept!.file.arrayBuffer());
    expect(service.takeOpenedBook(book)).toBeNull();
    // A PDF's opening may ask for its password: it is the reader's own.
    service.openBookAhead({ ...book, format: 'PDF' });
    expect(service.takeOpenedBook(book)).toBeNull();
    // The stored file is read whatever the record says of its download; with none there, the reader opens its own way.
    service.openBookAhead({ ...book, downloadedAt: null });
    expect((await service.takeOpenedBook(book))!.book.metadata.title).toBe('The Second Edition');
    const absent = { ...book, hash: 'f'.repeat(32), downloadedAt: null };
    service.openBookAhead(absent);
    expect(await service.takeOpenedBook(absent)).toBeNull();
  });
});
