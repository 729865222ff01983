import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  announceProfileSwitch,
  applyLocalMutations,
  GUEST_DATABASE,
  listLibraryBooks,
  putEntity,
  saveBookConfigRecord,
  subscribeLocalChanges,
  upsertLibraryBooks,
  type LocalChanges,
  type Mutation,
} from '@/core/db';
import { freshName } from '@/core/db/testing.ts';
import { createNote, deleteNote, editNote } from '@/core/localFirst';
import { readLibrarySnapshot, useLibraryStore } from '@/core/stores';
import { claimNextTask, completeTask, createSyncPull, markTaskSent } from '@/core/sync';
import { scriptedApi, sessionFor } from '@/core/sync/testing.ts';
import { projectDatabase } from './projection.ts';

// The shelf's note and highlight counts as every reader of the shelf shows
// them, whichever writer wrote the marks.
let current = '';
beforeEach(() => {
  current = freshName('acc');
  announceProfileSwitch();
  vi.stubGlobal('localStorage', { getItem: () => JSON.stringify({ userId: current }) });
});
afterEach(() => {
  vi.unstubAllGlobals();
  useLibraryStore.setState({ library: [], groups: [], pendingTransformBooks: [] });
});

type Counts = Record<string, [notes: number, highlights: number]>;
const sources = { imports: null, loadSettings: async () => ({}) };
const countsOf = (books: ReadonlyArray<{ localId: string; noteCount: number; highlightCount: number }>): Counts =>
  Object.fromEntries(books.map((b) => [b.localId, [b.noteCount, b.highlightCount]]));

/** The counts of the shelf list, after checking that the summary and a whole projection show the same. */
async function shelfCounts(name: string): Promise<Counts> {
  const listed = countsOf(await listLibraryBooks(name));
  expect(countsOf((await readLibrarySnapshot(name)).summary.books)).toEqual(listed);
  await projectDatabase(name, sources);
  expect(countsOf(useLibraryStore.getState().library)).toEqual(listed);
  return listed;
}

/** Runs `write` and answers the counts a projection from the keys it reported shows. */
async function projectedAfter(name: string, write: () => Promise<unknown>): Promise<Counts> {
  await projectDatabase(name, sources);
  let reported: LocalChanges | undefined;
  const stop = subscribeLocalChanges((_db, changes) => (reported = changes));
  try {
    await write();
  } finally {
    stop();
  }
  await projectDatabase(name, sources, reported);
  return countsOf(useLibraryStore.getState().library);
}

async function shelf(name: string): Promise<void> {
  await upsertLibraryBooks(name, [
    { bookId: 'b1', hash: 'h1', title: 'One' },
    { bookId: 'b2', hash: 'h2', title: 'Two' },
    { bookId: 'd1', hash: 'h3', sourceBookId: 'b1', title: 'One, converted' },
    { bookId: 'b3', hash: 'h4', title: 'Removed' },
  ]);
  await applyLocalMutations(name, [{ store: 'books', id: 'book:b3', patch: { deletedAt: 1 }, deleted: true }]);
}

const mark = (id: string, fields: Record<string, unknown>, extra: Partial<Mutation> = {}): Mutation => ({
  store: 'marks',
  id,
  patch: { id, type: 'annotation', cfi: 'epubcfi(/6/2)', ...fields },
  ...extra,
});
// One note is there before each case; its id starts with each case's id.
const BEFORE = mark('mark:n1k', { bookId: 'b1', note: 'there' });
const counts = (b1: [number, number], b2: [number, number] = [0, 0]): Counts => ({ 'book:b1': b1, 'book:b2': b2, 'derived:b1:h3': b1 });

describe('the shelf counts each book’s live annotations', () => {
  test.each<[string, Mutation, Counts]>([
    ['a live note', mark('mark:n1', { bookId: 'b1', note: 'why' }), counts([2, 0])],
    ['a live highlight', mark('mark:n1', { bookId: 'b1', note: '' }), counts([1, 1])],
    ['a highlight without a note field', mark('mark:n1', { bookId: 'b1' }), counts([1, 1])],
    ['a deleted note', mark('mark:n1', { bookId: 'b1', note: 'why' }, { deleted: true }), counts([1, 0])],
    ['a bookmark', mark('mark:n1', { bookId: 'b1', type: 'bookmark' }), counts([1, 0])],
    ['a note of another book', mark('mark:n1', { bookId: 'b2', note: 'why' }), counts([1, 0], [1, 0])],
    ['a note of a deleted book', mark('mark:n1', { bookId: 'b3', note: 'why' }), counts([1, 0])],
    ['a note of a book id on no shelf', mark('mark:n1', { bookId: 'elsewhere', note: 'why' }), counts([1, 0])],
    ['a note without a book id', mark('mark:n1', { note: 'why' }), counts([1, 0])],
    ['the note there deleted', { ...BEFORE, patch: {}, deleted: true }, counts([0, 0])],
    ['the note there emptied to a highlight', { ...BEFORE, patch: { note: '' } }, counts([0, 1])],
    ['the note there moved to another book', { ...BEFORE, patch: { bookId: 'b2' } }, counts([0, 0], [1, 0])],
  ])('%s', async (_label, written, expected) => {
    const name = current;
    await shelf(name);
    await applyLocalMutations(name, [BEFORE]);
    expect(await shelfCounts(name)).toEqual(counts([1, 0]));
    expect(await projectedAfter(name, () => applyLocalMutations(name, [written]))).toEqual(expected);
    expect(await shelfCounts(name)).toEqual(expected);
  });

  test('a note through its life: made, edited, deleted, the deletion confirmed', async () => {
    const name = current;
    await shelf(name);
    let id = '';
    expect(
      await projectedAfter(name, async () => {
        const made = await createNote({ bookId: 'b1', cfi: 'epubcfi(/6/4)', text: 'words', note: '' });
        id = made.data!.noteId;
      }),
    ).toEqual(counts([0, 1]));
    expect(await projectedAfter(name, () => editNote({ id, bookId: 'b1', cfi: 'epubcfi(/6/4)', text: 'words', note: 'a thought' }))).toEqual(counts([1, 0]));
    expect(await projectedAfter(name, () => deleteNote(id))).toEqual(counts([0, 0]));
    expect(await shelfCounts(name)).toEqual(counts([0, 0]));

    // The service confirms each task in turn; the confirmations write the mark back.
    for (let task = await claimNextTask(name, 'me'); task; task = await claimNextTask(name, 'me')) {
      await markTaskSent(name, task);
      await completeTask(name, task, undefined, task.operation === 'mark.create' ? { noteId: 'remote-1' } : {});
    }
    expect(await shelfCounts(name)).toEqual(counts([0, 0]));
  });

  test('a pull of a book’s notes adds the service’s notes and takes out the ones it deleted', async () => {
    const name = current;
    await shelf(name);
    await putEntity(name, 'marks', { id: 'mark:gone', remoteId: 'gone', value: { id: 'gone', type: 'annotation', bookId: 'b1', note: 'x' }, dirty: {}, deleted: false });
    expect(await shelfCounts(name)).toEqual(counts([1, 0]));
    const api = scriptedApi({
      'GET /api/bookshelves/books/customizations': [],
      'GET /api/reading/notes/list': [
        { id: 'gone', status: 0, updatedAt: 9 },
        { id: 'r1', position: 'p1', originalText: 't1', note: 'theirs', status: 1, updatedAt: 9 },
        { id: 'r2', position: 'p2', originalText: 't2', note: '', status: 1, updatedAt: 9 },
      ],
      'POST /api/book/sync/v1/data/pull': { records: [], hasMore: false },
    });
    await createSyncPull(api).pullMarks(sessionFor(name), 'b1', 'epub');
    expect(await shelfCounts(name)).toEqual(counts([1, 1]));
  });

  test('the guest’s notes saved with a book config count, and the ones it no longer holds stop counting', async () => {
    const name = GUEST_DATABASE;
    current = '';
    await shelf(name);
    const note = (id: string, text: string) => ({ id, type: 'annotation' as const, cfi: 'epubcfi(/6/2)', note: text, createdAt: 1, updatedAt: 1 });
    const book = { bookId: 'b1', hash: 'h1', format: 'EPUB' };
    await saveBookConfigRecord(name, book, { booknotes: [note('g1', 'why'), note('g2', '')] });
    expect(await shelfCounts(name)).toEqual(counts([1, 1]));
    expect(await projectedAfter(name, () => saveBookConfigRecord(name, book, { booknotes: [note('g2', '')] }))).toEqual(counts([0, 1]));
  });
});
