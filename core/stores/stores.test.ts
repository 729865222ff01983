import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { announceProfileSwitch, GUEST_DATABASE, type ShelfBook } from '@/core/db';
import { freshName, seed, task } from '@/core/db/testing.ts';
import { applyLibraryCommand, ACCOUNT_CHANGED_MESSAGE } from './commands.ts';
import { useLibraryStore } from './library.ts';
import type { LocalBookService } from './service.ts';
import { readSyncSummary } from './summary.ts';

let current = GUEST_DATABASE;
beforeEach(() => {
  vi.stubGlobal('localStorage', { getItem: () => (current === GUEST_DATABASE ? null : JSON.stringify({ userId: current })) });
  announceProfileSwitch();
});
afterEach(() => {
  vi.unstubAllGlobals();
  useLibraryStore.setState({ library: [] });
});

const entity = (id: string, value: Record<string, unknown>) => ({ id, value, dirty: {}, deleted: false });
const shelfBook = (bookId: string, hash: string, extra: Partial<ShelfBook> = {}): ShelfBook =>
  ({ bookId, hash, localId: `book:${bookId}`, noteCount: 0, highlightCount: 0, ...extra }) as ShelfBook;

describe('readSyncSummary', () => {
  test('an account is initialised once synced; a failing task is the error', async () => {
    const name = freshName('acc');
    await seed(name, 'positions', [
      entity('b1:h1', { bookId: 'b1', bookKey: 'k1', fileKey: 'h1', fraction: 0.5, location: null, lastReadAt: 1 }),
      entity('b2:h2', { bookId: 'b2', fileKey: 'h2', fraction: 0.1, location: null, lastReadAt: 1 }),
    ]);
    expect(await readSyncSummary(name)).toMatchObject({ initialized: false, profileId: name, accountId: name, error: null, pendingCount: 0 });

    await seed(name, 'checkpoints', [
      { id: 'lastSyncedAt', value: 42 },
      { id: 'syncError', value: { code: 'SYNC_PULL', message: 'pull failed', retryable: true } },
    ]);
    const stored = await readSyncSummary(name);
    expect(stored).toMatchObject({ initialized: true, lastSyncedAt: 42, error: { code: 'SYNC_PULL', message: 'pull failed' } });
    expect(Object.keys(stored.positions).sort()).toEqual(['b2:h2', 'k1']);

    await seed(name, 'tasks', [task({ id: 't', entity: 'book:b1', operation: 'book.pin', status: 'confirmation', error: 'not sure' })]);
    const failing = await readSyncSummary(name);
    expect(failing.error).toEqual({ code: 'SYNC_TASK', message: 'not sure', retryable: false });
    expect(failing.pendingCount).toBe(1);
    expect(failing.revision).toBeGreaterThan(stored.revision);
  });

  test('the guest database is always initialised and has no account', async () => {
    expect(await readSyncSummary(null)).toMatchObject({ initialized: true, profileId: GUEST_DATABASE, accountId: null });
  });
});

describe('applyLibraryCommand', () => {
  test('a command for a profile that is no longer current fails with "The account changed"', async () => {
    current = freshName('acc');
    announceProfileSwitch();
    const failure = applyLibraryCommand('acc-old', { kind: 'remove', hashes: ['h'] });
    await expect(failure).rejects.toThrow(ACCOUNT_CHANGED_MESSAGE);
    await expect(failure).rejects.toMatchObject({ name: 'AppServiceIdentityChangedError' });
  });

  test('runs against the current database and answers its summary', async () => {
    current = freshName('acc');
    announceProfileSwitch();
    await applyLibraryCommand(current, { kind: 'initialize', books: [{ bookId: 'b1', hash: 'h1', title: 'One' }] });
    const summary = await applyLibraryCommand(current, { kind: 'protect', hashes: ['h1'], converting: [] });
    expect(summary.books.map((b) => b.bookId)).toEqual(['b1']);
    const removed = await applyLibraryCommand(current, { kind: 'remove', hashes: ['h1'] });
    expect(removed.books).toEqual([]);
  });

  test('refresh and retry go to the engine', async () => {
    current = GUEST_DATABASE;
    announceProfileSwitch();
    const engine = { refresh: vi.fn(async () => {}) };
    await applyLibraryCommand(null, { kind: 'retry' }, engine as never);
    await applyLibraryCommand(null, { kind: 'refresh' }, engine as never);
    expect(engine.refresh).toHaveBeenCalledTimes(2);
  });
});

describe('useLibraryStore', () => {
  function service(name: string | null): LocalBookService & { saved: ShelfBook[][] } {
    const saved: ShelfBook[][] = [];
    return {
      databaseName: name,
      saved,
      saveLibraryBooks: async (books) => void saved.push(books),
      alignConvertedDerivedBookCovers: (books) => books,
      saveSettings: async () => {},
    };
  }

  test('updateBook replaces the entry by id, or by hash for a derived book, and saves', async () => {
    const svc = service(null);
    const derived = shelfBook('d1', 'hd', { sourceBookId: 'b1' });
    useLibraryStore.setState({ library: [shelfBook('b1', 'h1'), derived] });
    const { updateBook, createIdentityGuard } = useLibraryStore.getState();
    await updateBook({ getAppService: async () => svc }, shelfBook('b1', 'h1', { title: 'Renamed' }), createIdentityGuard());
    await updateBook({ getAppService: async () => svc }, { ...derived, bookId: 'other', title: 'Converted' }, createIdentityGuard());
    expect(useLibraryStore.getState().library.map((b) => b.title)).toEqual(['Renamed', 'Converted']);
    expect(svc.saved).toHaveLength(2);
  });

  test('updateBook stops once the database changed', async () => {
    const svc = service(null);
    useLibraryStore.setState({ library: [shelfBook('b1', 'h1')] });
    const guard = useLibraryStore.getState().createIdentityGuard();
    current = freshName('acc');
    announceProfileSwitch();
    await useLibraryStore.getState().updateBook({ getAppService: async () => svc }, shelfBook('b1', 'h1', { title: 'X' }), guard);
    expect(useLibraryStore.getState().library[0]!.title).toBeUndefined();
    expect(svc.saved).toEqual([]);
  });

  test('removeBooks deletes through the command and drops the books from the shelf', async () => {
    current = freshName('acc');
    announceProfileSwitch();
    await applyLibraryCommand(current, { kind: 'initialize', books: [{ bookId: 'b1', hash: 'h1' }, { bookId: 'b2', hash: 'h2' }] });
    useLibraryStore.setState({ library: [shelfBook('b1', 'h1'), shelfBook('b2', 'h2')] });
    await useLibraryStore.getState().removeBooks({ getAppService: async () => service(current) }, ['h1']);
    expect(useLibraryStore.getState().library.map((b) => b.hash)).toEqual(['h2']);
    expect((await readSyncSummary(current)).books.map((b) => b.hash)).toEqual(['h2']);
  });
});
