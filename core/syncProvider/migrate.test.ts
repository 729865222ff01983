import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, test } from 'vitest';
import {
  GUEST_DATABASE,
  runLocalTransaction,
  saveReadingProgress,
  STORES,
  upsertLibraryBooks,
  type LocalEntity,
  type SyncTask,
} from '@/core/db';
import { checkpointOf, freshName, readAll, readOne, seed, tasksOf } from '@/core/db/testing.ts';
import { migrateGuestData } from './migrate.ts';
import { updateGuestStatistics, type GuestDailyStat } from './statistics.ts';

const SAMPLE_BOOK_ID = '162aa322-3e3c-4644-b25a-5014f4a761f5';

beforeEach(() =>
  runLocalTransaction(GUEST_DATABASE, STORES, 'readwrite', (tx) => {
    for (const store of STORES) tx.objectStore(store).clear();
  }),
);

const byOperation = (tasks: SyncTask[]) =>
  tasks.reduce<Record<string, SyncTask[]>>((all, t) => ({ ...all, [t.operation]: [...(all[t.operation] ?? []), t] }), {});

async function guestWithTwoBooks(): Promise<void> {
  await upsertLibraryBooks(GUEST_DATABASE, [
    { bookId: 'b1', hash: 'h1', title: 'One', author: 'A', format: 'EPUB', createdAt: 10 },
    { bookId: 'b2', hash: 'h2', title: 'Two', author: 'B', format: 'PDF', createdAt: 20, groupId: 'local:g1' },
    { bookId: SAMPLE_BOOK_ID, hash: 'hs', title: 'Sample' },
  ]);
  await seed(GUEST_DATABASE, 'files', [
    { path: 'Quillo/Books/h1/One.epub', content: 'epub-bytes' },
    { path: 'Quillo/Books/h2/Two.pdf', content: 'pdf-bytes' },
  ]);
  await seed(GUEST_DATABASE, 'groups', [
    { id: 'group:local:g1', value: { groupId: 'local:g1', name: 'Shelf' }, dirty: {}, deleted: false },
    { id: 'group:gone', value: { groupId: 'gone', name: 'Old' }, dirty: {}, deleted: true },
  ]);
  await seed(GUEST_DATABASE, 'marks', [
    { id: 'm1', value: { id: 'm1', type: 'annotation', bookId: 'b1', cfi: 'epubcfi(/6/2)', text: 'hi', note: 'mine' }, dirty: {}, deleted: false },
    { id: 'm2', value: { id: 'm2', type: 'bookmark', bookId: 'b2', cfi: 'epubcfi(/6/4)' }, dirty: {}, deleted: false },
    { id: 'm3', value: { id: 'm3', type: 'annotation', bookId: SAMPLE_BOOK_ID, cfi: 'x' }, dirty: {}, deleted: false },
  ]);
  await saveReadingProgress(GUEST_DATABASE, 'b1', 'b1', 0.25, 'epubcfi(/6/8)');
}

describe('migrateGuestData', () => {
  test('a guest with two books gets both queued in the account, and a second run adds nothing', async () => {
    await guestWithTwoBooks();
    const account = freshName('acc');
    await migrateGuestData(account);
    const first = byOperation(await tasksOf(account));

    expect(first['book.metadata']!.map((t) => t.request!.body).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)))).toEqual([
      [{ bookId: 'b1', sourceFileMd5: 'h1', title: 'One', author: 'A', groupId: undefined, orderTime: 10 }],
      [{ bookId: 'b2', sourceFileMd5: 'h2', title: 'Two', author: 'B', groupId: 'local:g1', orderTime: 20 }],
    ]);
    expect(first['file.upload']!.map((t) => [t.entity, t.payload.sourceDatabase]).sort()).toEqual([
      ['book:b1', GUEST_DATABASE],
      ['book:b2', GUEST_DATABASE],
    ]);
    expect(first['group.create']!.map((t) => t.request!.body)).toEqual([{ name: 'Shelf' }]);
    expect(first['progress']!.map((t) => t.request!.body)).toEqual([
      { bookId: 'b1', progress: '0.25', lastReadAt: expect.any(Number) },
    ]);
    expect(first['mark.create']!.map((t) => t.request!.body)).toEqual([
      [{ bookNoteId: 'm1', bookId: 'b1', position: 'epubcfi(/6/2)', originalText: 'hi', chapter: '', note: 'mine', type: 2, style: 'highlight' }],
    ]);
    expect(first['bookmark']!.map((t) => t.request!.path)).toEqual(['/api/book/sync/v1/operation/save']);
    expect(Object.values(first).flat().some((t) => JSON.stringify(t).includes(SAMPLE_BOOK_ID))).toBe(false);

    expect(await readOne(account, 'files', 'Quillo/Books/h1/One.epub')).toEqual({ path: 'Quillo/Books/h1/One.epub', content: 'epub-bytes' });
    expect(await checkpointOf(account, 'guest:files')).toMatchObject({ completedAt: expect.any(Number) });
    expect(await checkpointOf(account, 'guest:entities')).toMatchObject({ completedAt: expect.any(Number) });

    const count = (await tasksOf(account)).length;
    await migrateGuestData(account);
    expect((await tasksOf(account)).length).toBe(count);
  });

  test('a book the account already has keeps its record and gets no upload', async () => {
    await guestWithTwoBooks();
    const account = freshName('acc');
    const kept: LocalEntity = { id: 'book:b1', value: { bookId: 'b1', hash: 'h1', title: 'Server title' }, dirty: {}, deleted: false };
    await seed(account, 'books', [kept]);
    await migrateGuestData(account);
    expect(await readOne(account, 'books', 'book:b1')).toEqual(kept);
    const uploads = (await tasksOf(account)).filter((t) => t.operation === 'file.upload' || t.operation === 'book.metadata');
    expect(uploads.map((t) => t.entity)).toEqual(['book:b2', 'book:b2']);
  });

  test('only a book whose file the guest stores and the service lacks is uploaded', async () => {
    await upsertLibraryBooks(GUEST_DATABASE, [
      { bookId: 'local', hash: 'hl', title: 'Local', format: 'EPUB' },
      // listed from the service by the guest's own sync, never downloaded
      { bookId: 'listed', hash: 'hx', title: 'Listed', format: 'PDF', uploadedAt: 5, synced: true },
      { bookId: 'sent', hash: 'hs2', title: 'Sent', format: 'EPUB', fileId: 'f1', uploadedAt: 7 },
      { bookId: 'lost', hash: 'hm', title: 'Lost', format: 'EPUB' },
    ]);
    await seed(GUEST_DATABASE, 'files', [
      { path: 'Quillo/Books/hl/Local.epub', content: 'epub-bytes' },
      { path: 'Quillo/Books/hs2/Sent.epub', content: 'epub-bytes' },
    ]);
    const account = freshName('acc');
    await migrateGuestData(account);

    const tasks = await tasksOf(account);
    const operations = (entity: string) => tasks.filter((t) => t.entity === entity).map((t) => t.operation).sort();
    expect(Object.fromEntries(['local', 'listed', 'sent', 'lost'].map((id) => [id, operations(`book:${id}`)]))).toEqual({
      local: ['book.metadata', 'file.upload'],
      listed: ['book.metadata'],
      sent: ['book.metadata'],
      lost: ['book.metadata'],
    });
    // The listed copy stays as the service's, to be downloaded when opened.
    expect(await readOne(account, 'books', 'book:listed')).toMatchObject({ value: { bookId: 'listed', uploadedAt: 5 } });
  });

  test('an account file of the same path is not overwritten', async () => {
    await guestWithTwoBooks();
    const account = freshName('acc');
    await seed(account, 'files', [{ path: 'Quillo/Books/h1/One.epub', content: 'account-bytes' }]);
    await migrateGuestData(account);
    expect(await readOne(account, 'files', 'Quillo/Books/h1/One.epub')).toMatchObject({ content: 'account-bytes' });
    expect((await readAll(account, 'files')).length).toBe(2);
  });

  test('the guest database itself is never a target', async () => {
    await guestWithTwoBooks();
    await migrateGuestData(GUEST_DATABASE);
    expect(await tasksOf(GUEST_DATABASE)).toEqual([]);
  });
});

describe('guest chat records', () => {
  test('messages move to the account once, by key, and leave the guest', async () => {
    const account = freshName('acc');
    await seed(account, 'chatRecords', [{ bookId: 'b1', content: [{ role: 'user', sessionId: 's', sequenceId: 'q1', content: 'old' }] }]);
    await seed(GUEST_DATABASE, 'chatRecords', [
      {
        bookId: 'b1',
        content: [
          { role: 'user', sessionId: 's', sequenceId: 'q1', content: 'same key' },
          { role: 'assistant', sessionId: 's', sequenceId: 'q1', content: 'answer' },
          { role: 'assistant', podcastLocalId: 'L', content: '' },
          { role: 'user', localId: 'u1', content: 'local' },
          { content: 'no role' },
        ],
      },
      { bookId: 'b2', content: [{ role: 'user', content: 'by content' }] },
    ]);
    await migrateGuestData(account);
    await seed(GUEST_DATABASE, 'chatRecords', [{ bookId: 'b2', content: [{ role: 'user', content: 'by content' }] }]);
    await migrateGuestData(account);

    const records = await readAll<{ bookId: string; content: { content: string }[] }>(account, 'chatRecords');
    const contents = Object.fromEntries(records.map((r) => [r.bookId, r.content.map((m) => m.content)]));
    expect(contents).toEqual({ b1: ['old', 'answer', '', 'local'], b2: ['by content'] });
    expect(await readAll(GUEST_DATABASE, 'chatRecords')).toEqual([{ bookId: 'b1', content: [{ content: 'no role' }] }]);
  });
});

describe('guest statistics', () => {
  const day = (fields: Partial<GuestDailyStat>): GuestDailyStat => ({
    day: '2026-12-01',
    readingTime: 0,
    readingBooks: '',
    finishedBooks: '',
    questions: '',
    notes: '',
    ...fields,
  });
  const setStats = (days: GuestDailyStat[]) =>
    updateGuestStatistics(() => ({ startDay: days[0]!.day, endDay: days[days.length - 1]!.day, dailyStats: days }));
  const merges = async (name: string) => (await tasksOf(name)).filter((t) => t.operation === 'statistics.merge');

  test('only the part not sent before is merged', async () => {
    const account = freshName('acc');
    await setStats([day({ readingTime: 1_800, readingBooks: 'b1' }), day({ day: '2026-12-02', readingTime: 60, notes: 'n1' })]);
    await migrateGuestData(account);
    const [first] = await merges(account);
    expect(first!.request).toMatchObject({ method: 'POST', path: '/stat/reading/mergeGuestDailyStat' });
    expect(first!.request!.body).toMatchObject({ startDay: '2026-12-01', endDay: '2026-12-02' });
    expect(first!.ambiguous).toBe(true);

    // Ten more minutes on the first day, and a second book read.
    await setStats([day({ readingTime: 2_400, readingBooks: 'b1,b2' }), day({ day: '2026-12-02', readingTime: 60, notes: 'n1' })]);
    await migrateGuestData(account);
    const all = await merges(account);
    expect(all).toHaveLength(2);
    expect(all.find((t) => t.id !== first!.id)!.request!.body).toEqual({
      startDay: '2026-12-01',
      endDay: '2026-12-01',
      dailyStats: [day({ readingTime: 600, readingBooks: 'b2' })],
    });
  });

  test('unchanged statistics are not merged twice', async () => {
    const account = freshName('acc');
    await setStats([day({ readingTime: 300 })]);
    await migrateGuestData(account);
    await migrateGuestData(account);
    expect(await merges(account)).toHaveLength(1);
    expect(await checkpointOf(account, 'guest:statistics')).toMatchObject({ fingerprint: expect.any(String) });
  });
});
