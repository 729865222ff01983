import { describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { useLibraryStore } from '@/core/stores';
import { transferMark, uploadShelfBook, useUploadProgressStore } from './upload.ts';

const NOW = 100_000;
const book = (patch: Partial<ShelfBook>) => ({ hash: 'h', title: 't', ...patch }) as ShelfBook;

describe('the transfer mark of a card', () => {
  test.each([
    ['uploading', book({}), 40, true, 'uploading'],
    ['done at 100', book({}), 100, true, 'done'],
    ['failed at -1', book({ bookId: 'b' }), -1, true, 'failed'],
    ['nothing known, a book with an id', book({ bookId: 'b', uploadedAt: 1, createdAt: 1 }), undefined, true, null],
    ['nothing known, no id, uploaded, older than 10 s', book({ uploadedAt: 1, createdAt: NOW - 10_001 }), undefined, true, 'failed'],
    ['the same, created just now', book({ uploadedAt: 1, createdAt: NOW - 5_000 }), undefined, true, null],
    ['the same, for a guest', book({ uploadedAt: 1, createdAt: 1 }), undefined, false, null],
    ['the same, never uploaded', book({ createdAt: 1 }), undefined, true, null],
  ] as const)('%s', (_label, b, percent, signedIn, mark) => expect(transferMark(b, percent, signedIn, NOW)).toBe(mark));
});

const bind = vi.hoisted(() => ({ fail: null as Error | null, calls: 0 }));
vi.mock('@/core/startup', () => ({
  uploadAndBindBook: async (_s: unknown, book: ShelfBook, opts: { onProgress?(p: unknown): void }) => {
    bind.calls++;
    opts.onProgress?.({ progress: 1, total: 2 });
    if (bind.fail) throw bind.fail;
    return book;
  },
}));
vi.mock('@/core/localFirst', () => ({ saveShelfBooksMetadata: async () => ({ code: 0 }) }));

describe('retrying an upload', () => {
  const failed = { localId: 'l1', hash: 'h1', bookId: 'b1', title: 'Tide', cloudSyncFailed: true, synced: true, format: 'EPUB', noteCount: 0, highlightCount: 0 } as ShelfBook;
  const setup = () => {
    useLibraryStore.getState().setLibrary([failed]);
    useUploadProgressStore.setState({ progress: {} });
    const saved: ShelfBook[][] = [];
    const service = { databaseName: 'db', uploadBook: vi.fn(), saveLibraryBooks: vi.fn(async (b: ShelfBook[]) => void saved.push(b)) };
    const deps = { getAppService: async () => service as never, isGuest: () => false };
    const env = { signIn: vi.fn(), openBook: vi.fn() };
    return { deps, env, saved };
  };

  test.each([
    ['succeeds: the mark goes, the book is saved', null, true, false, 100, false],
    ['"Not authenticated": off to sign-in, the book as it was', new Error('Upload failed: Not authenticated'), false, true, undefined, true],
    ['the transfer refused as signed out: off to sign-in', Object.assign(new Error('请重新登录'), { code: 'SYNC_AUTH' }), false, true, undefined, true],
    ['any other failure: marked failed and saved', new Error('boom'), false, true, -1, false],
  ] as const)('%s', async (_label, error, ok, stillFailed, percent, signIn) => {
    bind.fail = error;
    const { deps, env, saved } = setup();
    expect(await uploadShelfBook(deps, failed, env)).toBe(ok);
    expect(useLibraryStore.getState().library[0]!.cloudSyncFailed).toBe(stillFailed);
    expect(useUploadProgressStore.getState().progress['book:b1']).toBe(percent);
    expect(env.signIn).toHaveBeenCalledTimes(signIn ? 1 : 0);
    expect(saved.length).toBe(signIn ? 0 : 1);
  });
});
