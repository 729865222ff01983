import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  announceProfileSwitch,
  applyLocalMutations,
  GUEST_DATABASE,
  listLibraryBooks,
  putEntity,
  saveBookConfigRecord,
  saveReadingProgress,
  saveSettingsRecords,
  softDeleteBooksByHash,
  subscribeLocalChanges,
  upsertLibraryBooks,
  type LocalChanges,
  type Mutation,
  type ShelfBook,
} from '@/core/db';
import { fillProfile, freshName, PROFILE_BOOKS, seed } from '@/core/db/testing.ts';
import { createNote, deleteNote, editNote } from '@/core/localFirst';
import { readLibrarySnapshot, storeProtection, useLibraryStore, useSettingsStore } from '@/core/stores';
import { claimNextTask, completeTask, createSyncPull, markTaskSent } from '@/core/sync';
import { scriptedApi, sessionFor } from '@/core/sync/testing.ts';
import { writeTransferCheckpoint } from '@/core/transfers/checkpoints.ts';
import type { ImportKey, ImportProgressPatch, ImportStoreLink } from './imports.ts';
import { projectDatabase } from './projection.ts';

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

function importLink(waiting: ImportKey[]) {
  const progress: Array<[ImportKey, ImportProgressPatch]> = [];
  const stopped: ImportKey[] = [];
  const removed: ImportKey[] = [];
  const link: ImportStoreLink = {
    waiting: () => waiting,
    updateProgress: (key, patch) => void progress.push([key, patch]),
    stopWaiting: (key) => void stopped.push(key),
    removeFromImport: (key) => void removed.push(key),
    protection: () => ({ hashes: [], converting: [] }),
    subscribe: () => () => {},
  };
  return { link, progress, stopped, removed };
}

test('the shelf, groups, conversions, settings and import progress come from the database', async () => {
  const name = current;
  await upsertLibraryBooks(name, [
    { bookId: 'b1', hash: 'h1', title: 'One', groupId: 'g1', status: 1 },
    { bookId: 'b2', hash: 'h2', title: 'Two', groupId: 'g1', status: 5, needTransform: true },
    { bookId: 'b3', hash: 'h3', title: 'Three', status: 4, needTransform: true },
  ]);
  await seed(name, 'groups', [
    { id: 'group:g1', value: { groupId: 'g1', title: 'Novels', createAt: 3 }, dirty: {}, deleted: false },
    { id: 'group:g2', value: { groupId: 'g2', name: 'Gone' }, dirty: {}, deleted: true },
  ]);
  useLibraryStore.setState({ library: [{ hash: 'h1', coverImageUrl: 'blob:cover-1' } as ShelfBook] });
  const imports = importLink([{ bookId: 'b1' }, { hash: 'h3' }]);

  expect(await projectDatabase(name, { imports: imports.link, loadSettings: async () => ({ theme: 'dark' }) })).toBe(true);

  const state = useLibraryStore.getState();
  expect(state.library.find((b) => b.hash === 'h1')!.coverImageUrl).toBe('blob:cover-1');
  expect(state.pendingTransformBooks).toEqual([{ bookId: 'b2', title: 'Two' }]);
  expect(state.groups).toEqual([
    { title: 'Novels', type: 'group', groupId: 'g1', createAt: 3, updatedAt: 0, coverUrl: null, books: [expect.objectContaining({ bookId: 'b1' })] },
  ]);
  expect(useSettingsStore.getState().settings).toEqual({ theme: 'dark' });
  expect(imports.progress).toEqual([
    [{ bookId: 'b1' }, expect.objectContaining({ bookId: 'b1', title: 'One', importStatus: 'in_progress', importProgress: 100 })],
    [{ hash: 'h3' }, expect.objectContaining({ bookId: 'b3', importStatus: 'failed', importProgress: 80 })],
  ]);
  expect(imports.stopped).toEqual([{ bookId: 'b1' }, { hash: 'h3' }]);
  expect(imports.removed).toEqual([{ bookId: 'b1' }]);
});

test('a projection finished after the profile changed leaves the stores alone', async () => {
  const name = current;
  await upsertLibraryBooks(name, [{ bookId: 'b1', hash: 'h1' }]);
  const loading = projectDatabase(name, { imports: null });
  current = freshName('acc');
  announceProfileSwitch();
  expect(await loading).toBe(false);
  expect(useLibraryStore.getState().library).toEqual([]);
});

test('the settings store gets the settings as the book service loads them, defaults for a database without any', async () => {
  useSettingsStore.getState().setSettings({ theme: 'previous profile' });
  expect(await projectDatabase(current, { imports: null })).toBe(true);
  const defaults = useSettingsStore.getState().settings as { theme?: unknown; globalViewSettings: { verticalMarginPercent: number } };
  expect(defaults.theme).not.toBe('previous profile');
  expect(defaults.globalViewSettings.verticalMarginPercent).toBe(5);

  await saveSettingsRecords(current, { version: 1, globalViewSettings: { verticalMarginPercent: 35 } });
  expect(await projectDatabase(current, { imports: null })).toBe(true);
  expect((useSettingsStore.getState().settings as typeof defaults).globalViewSettings.verticalMarginPercent).toBe(20);
});

describe('a projection from the keys a write reports', () => {
  const shown = () => {
    const { library, groups, pendingTransformBooks } = useLibraryStore.getState();
    return structuredClone({ library, groups, pendingTransformBooks });
  };
  const writes: Array<[string, (name: string) => Promise<unknown>]> = [
    ['a rename', (name) => applyLocalMutations(name, [{ store: 'books', id: 'book:b1', patch: { title: 'Renamed' }, operation: 'book.rename' }])],
    ['a new note', (name) => applyLocalMutations(name, [{ store: 'marks', id: 'mark:x', patch: { id: 'x', type: 'annotation', bookId: 'b2', note: 'n' } }])],
    ['a note deleted', (name) => applyLocalMutations(name, [{ store: 'marks', id: 'mark:n1', patch: {}, deleted: true }])],
    ['a note moved to another book', (name) => applyLocalMutations(name, [{ store: 'marks', id: 'mark:n1', patch: { bookId: 'b4' } }])],
    ['a page turn', (name) => saveReadingProgress(name, 'b1', 'b1', 0.6, 'epubcfi(/6/12)')],
    ['a group deleted', (name) => applyLocalMutations(name, [{ store: 'groups', id: 'group:g-remote', patch: {}, deleted: true }])],
    ['a group added for a book', (name) => putEntity(name, 'groups', { id: 'group:g9', value: { groupId: 'g9' }, remoteId: 'g-remote', dirty: {}, deleted: false })],
    ['a book removed', (name) => softDeleteBooksByHash(name, ['h2'])],
    ['a book imported', (name) => upsertLibraryBooks(name, [{ bookId: 'b0', hash: 'h0', title: 'New', needTransform: true, status: 2 }])],
    ['a deleted book revived', (name) => applyLocalMutations(name, [{ store: 'books', id: 'book:b5', patch: { deletedAt: null }, deleted: false }])],
    ['a book config saved', (name) => saveBookConfigRecord(name, PROFILE_BOOKS.read!, { viewSettings: { zoom: 4 } })],
  ];

  test.each(writes)('%s shows what a projection of every record shows', async (_label, write) => {
    const name = current;
    await fillProfile(name);
    const sources = { imports: null, loadSettings: async () => ({}) };
    await projectDatabase(name, sources);
    let reported: LocalChanges | undefined;
    const stop = subscribeLocalChanges((_db, changes) => (reported = changes));
    try {
      await write(name);
    } finally {
      stop();
    }
    expect(reported).toBeDefined();
    await projectDatabase(name, sources, reported);
    const incremental = shown();
    await projectDatabase(name, sources);
    expect(incremental).toEqual(shown());
  });

  test('a change to one book leaves every other shelf entry, covered or not, the same object', async () => {
    const name = current;
    await upsertLibraryBooks(name, [
      { bookId: 'b1', hash: 'h1', title: 'One' },
      { bookId: 'b2', hash: 'h2', title: 'Two' },
      { bookId: 'b3', hash: 'h3', title: 'Three' },
    ]);
    const sources = { imports: null, loadSettings: async () => ({}) };
    useLibraryStore.setState({ library: [{ hash: 'h1', coverImageUrl: 'blob:1' }, { hash: 'h3', coverImageUrl: 'blob:3' }] as ShelfBook[] });
    await projectDatabase(name, sources);
    const before = useLibraryStore.getState().library;
    let reported: LocalChanges | undefined;
    const stop = subscribeLocalChanges((_db, changes) => (reported = changes));
    await applyLocalMutations(name, [{ store: 'books', id: 'book:b3', patch: { title: 'Third' } }]);
    stop();
    await projectDatabase(name, sources, reported);
    const after = useLibraryStore.getState().library;
    const of = (list: readonly ShelfBook[], hash: string) => list.find((b) => b.hash === hash)!;
    expect(of(after, 'h1')).toBe(of(before, 'h1'));
    expect(of(after, 'h2')).toBe(of(before, 'h2'));
    expect(of(after, 'h3')).toMatchObject({ title: 'Third', coverImageUrl: 'blob:3' });
    expect(of(after, 'h1').coverImageUrl).toBe('blob:1');
  });

  test.each([
    ['the import\'s protection', (name: string) => storeProtection(name, { hashes: ['h9'], converting: [] })],
    ['an upload\'s checkpoint', (name: string) => writeTransferCheckpoint(name, 't1', { stage: 'direct' })],
  ])('%s is reported by its key and leaves the shelf as it was', async (_label, write) => {
    const name = current;
    await fillProfile(name);
    const sources = { imports: null, loadSettings: async () => ({}) };
    await projectDatabase(name, sources);
    const before = useLibraryStore.getState().library;
    let reported: LocalChanges | undefined;
    const stop = subscribeLocalChanges((_db, changes) => (reported = changes));
    await write(name);
    stop();
    expect(reported).toEqual({ checkpoints: [expect.any(String)] });
    await projectDatabase(name, sources, reported);
    expect(useLibraryStore.getState().library).toBe(before);
  });

  test('a write the shelf does not show reads nothing and keeps the settings', async () => {
    const name = current;
    await fillProfile(name);
    const loadSettings = vi.fn(async () => ({ theme: 'dark' }));
    await projectDatabase(name, { imports: null, loadSettings });
    const before = useLibraryStore.getState().library;
    expect(await projectDatabase(name, { imports: null, loadSettings }, { tasks: ['t1'], settings: ['config:book:b1'] })).toBe(true);
    expect(useLibraryStore.getState().library).toBe(before);
    expect(loadSettings).toHaveBeenCalledTimes(1);
    await projectDatabase(name, { imports: null, loadSettings }, { settings: ['fontSize'] });
    expect(loadSettings).toHaveBeenCalledTimes(2);
  });
});

// The shelf's note and highlight counts as every reader of the shelf shows
// them, whichever writer wrote the marks.
type Counts = Record<string, [notes: number, highlights: number]>;
const countSources = { imports: null, loadSettings: async () => ({}) };
const countsOf = (books: ReadonlyArray<{ localId: string; noteCount: number; highlightCount: number }>): Counts =>
  Object.fromEntries(books.map((b) => [b.localId, [b.noteCount, b.highlightCount]]));

/** The counts of the shelf list, after checking that the summary and a whole projection show the same. */
async function shelfCounts(name: string): Promise<Counts> {
  const listed = countsOf(await listLibraryBooks(name));
  expect(countsOf((await readLibrarySnapshot(name)).summary.books)).toEqual(listed);
  await projectDatabase(name, countSources);
  expect(countsOf(useLibraryStore.getState().library)).toEqual(listed);
  return listed;
}

/** Runs `write` and answers the counts a projection from the keys it reported shows. */
async function projectedAfter(name: string, write: () => Promise<unknown>): Promise<Counts> {
  await projectDatabase(name, countSources);
  let reported: LocalChanges | undefined;
  const stop = subscribeLocalChanges((_db, changes) => (reported = changes));
  try {
    await write();
  } finally {
    stop();
  }
  await projectDatabase(name, countSources, reported);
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

  test('a book id the service gave as a number counts the marks holding that number, not its digits', async () => {
    const name = current;
    await upsertLibraryBooks(name, [{ bookId: 7 as unknown as string, hash: 'h7' }]);
    const written = [mark('mark:a', { bookId: 7, note: 'why' }), mark('mark:b', { bookId: '7', note: '' })];
    expect(await projectedAfter(name, () => applyLocalMutations(name, written))).toEqual({ 'book:7': [1, 0] });
    expect(await shelfCounts(name)).toEqual({ 'book:7': [1, 0] });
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
    // The later of two notes of one id is the one stored.
    await saveBookConfigRecord(name, book, { booknotes: [note('g2', 'why'), note('g2', '')] });
    expect(await shelfCounts(name)).toEqual(counts([0, 1]));
  });
});
