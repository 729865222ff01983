import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  announceProfileSwitch,
  applyLocalMutations,
  putEntity,
  saveBookConfigRecord,
  saveReadingProgress,
  saveSettingsRecords,
  softDeleteBooksByHash,
  subscribeLocalChanges,
  upsertLibraryBooks,
  type LocalChanges,
  type ShelfBook,
} from '@/core/db';
import { fillProfile, freshName, PROFILE_BOOKS, seed } from '@/core/db/testing.ts';
import { storeProtection, useLibraryStore, useSettingsStore } from '@/core/stores';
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
