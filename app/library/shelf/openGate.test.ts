import { describe, expect, it, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { createOpenGate, openTarget } from './openGate.ts';

const book = (fields: Partial<ShelfBook>) => ({ localId: 'x', hash: 'h', noteCount: 0, highlightCount: 0, ...fields }) as ShelfBook;

function deferred() {
  let resolve!: (value: boolean) => void;
  const promise = new Promise<boolean>((r) => (resolve = r));
  return { promise, resolve };
}

describe('open gate', () => {
  it('downloads a service-only book first; a newer click supersedes it', async () => {
    const first = deferred();
    const opened: string[] = [];
    const gate = createOpenGate({
      makeAvailable: vi.fn((b: ShelfBook) => (b.bookId === 'a' ? first.promise : Promise.resolve(true))),
      refresh: async (b) => b,
      resolveTarget: (b) => b,
      open: (b) => opened.push(b.bookId!),
      onFetching: () => {},
    });
    const a = book({ bookId: 'a', hash: 'ha', uploadedAt: 1, downloadedAt: null });
    const pending = gate.open(a);
    await gate.open(a); // a second open of the same key is ignored
    await gate.open(book({ bookId: 'b', hash: 'hb' }));
    first.resolve(true);
    await pending;
    expect(opened).toEqual(['b']);
  });

  it('does not open when the download failed, and opens on the refreshed record', async () => {
    const opened: ShelfBook[] = [];
    const gate = createOpenGate({
      makeAvailable: async () => false,
      refresh: async (b) => ({ ...b, title: 'fresh' }),
      resolveTarget: (b) => b,
      open: (b) => opened.push(b),
      onFetching: () => {},
    });
    await gate.open(book({ bookId: 'a', uploadedAt: 1 }));
    await gate.open(book({ bookId: 'c' }));
    expect(opened.map((b) => [b.bookId, b.title])).toEqual([['c', 'fresh']]);
  });

  it('lands on the derived copy last read, else the book last read', () => {
    const source = book({ bookId: 's', hash: 'hs', lastReadBookHash: 'hd' });
    const derived = book({ bookId: 's', hash: 'hd', sourceBookId: 's' });
    const other = book({ bookId: 'o', hash: 'ho' });
    expect(openTarget([source, derived], source)).toBe(derived);
    expect(openTarget([source, other], { ...source, lastReadBookHash: undefined, lastReadBookId: 'o' })).toBe(other);
    expect(openTarget([source], source)).toBe(source);
  });
});
