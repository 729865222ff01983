import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { findDerivedOfText, findOriginalOf } from './derived.ts';
import { ConversionMonitor, TXT_POLL_MS } from './monitor.ts';
import type { ConversionStatus } from './progress.ts';
import { startRetypeset, type StartDeps } from './retypesetStart.ts';

function deps(change: Partial<StartDeps> = {}) {
  const d: StartDeps = {
    uploading: () => false,
    measure: async () => 1000,
    capacity: async () => ({ code: 0, data: { isFull: false } }),
    confirm: async () => true,
    guest: false,
    bookId: 'b1',
    ensureUploaded: async () => 'b2',
    start: vi.fn(async () => ({ code: 0 })),
    log: vi.fn(),
    notify: vi.fn(),
    started: vi.fn(),
    ...change,
  };
  return d;
}

describe('starting the re-typesetting', () => {
  test.each<[string, Partial<StartDeps>, string, string | null]>([
    ['exactly 52,428,800 bytes', { measure: async () => 52_428_800 }, 'started', null],
    ['one byte more', { measure: async () => 52_428_801 }, 'file_too_large', 'file_too_large'],
    ['no free capacity', { capacity: async () => ({ code: 0, data: { isFull: true } }) }, 'no_seat', 'no_seat'],
    ['a refused capacity reply', { capacity: async () => ({ code: 500 }) }, 'refused', null],
    ['the user declines', { confirm: async () => false }, 'confirm_denied', 'confirm_denied'],
    ['an upload already running', { uploading: () => true }, 'busy', null],
    ['a guest whose upload fails', { guest: true, ensureUploaded: async () => Promise.reject(new Error('offline')) }, 'upload_failed', 'upload_failed'],
    ['a refused start', { start: async () => ({ code: 7 }) }, 'refused', null],
  ])('%s', async (_name, change, outcome, logged) => {
    const d = deps(change);
    expect(await startRetypeset(d)).toBe(outcome);
    expect(d.log).toHaveBeenCalledTimes(logged ? 1 : 0);
    if (logged) expect(d.log).toHaveBeenCalledWith(logged);
    expect(d.started).toHaveBeenCalledTimes(outcome === 'started' ? 1 : 0);
  });

  test('a guest starts with the id the upload answered', async () => {
    const d = deps({ guest: true });
    await startRetypeset(d);
    expect(d.start).toHaveBeenCalledWith('b2');
  });

  test('a too large file asks the service nothing', async () => {
    const capacity = vi.fn();
    await startRetypeset(deps({ measure: async () => 60_000_000, capacity }));
    expect(capacity).not.toHaveBeenCalled();
  });
});

describe('polling a converting text book', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('one more per poll every 5 s, never past 95, then 100; a failure is announced once', async () => {
    let stored = 93;
    const seen: number[] = [];
    const replies: ConversionStatus[] = [{ epubStatus: 1 }, { epubStatus: 1 }, { epubStatus: 1 }, { epubStatus: 1 }, { epubStatus: 2 }];
    const onConverted = vi.fn();
    const m = new ConversionMonitor('txt', {
      fetchStatus: async () => replies.shift() ?? { epubStatus: 2 },
      storedPercent: () => stored,
      onPercent: (p) => seen.push((stored = p)),
      onStatus: () => {},
      onConverted,
      onFailed: () => {},
    });
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([94]);
    await vi.advanceTimersByTimeAsync(TXT_POLL_MS - 1);
    expect(seen).toEqual([94]);
    await vi.advanceTimersByTimeAsync(TXT_POLL_MS * 4);
    expect(seen).toEqual([94, 95, 95, 95, 100]);
    expect(onConverted).toHaveBeenCalledTimes(1);
    m.stop();
  });

  test('a failure is shown once while the stored percent is -1', async () => {
    let stored = 10;
    const onFailed = vi.fn();
    const callbacks = {
      fetchStatus: async () => ({ epubStatus: 3 }),
      storedPercent: () => stored,
      onPercent: (p: number) => (stored = p),
      onStatus: () => {},
      onConverted: () => {},
      onFailed,
    };
    await new ConversionMonitor('txt', callbacks).poll();
    await new ConversionMonitor('txt', callbacks).poll();
    expect(stored).toBe(-1);
    expect(onFailed).toHaveBeenCalledTimes(1);
  });
});

describe('the books of a text switch', () => {
  const book = (b: Partial<ShelfBook>) => ({ format: 'EPUB', ...b }) as ShelfBook;
  const original = book({ hash: 'ht', bookId: 't1', format: 'TXT', sourceFileType: 'txt', epubBookId: 't1' });

  test('a hidden derived book by sourceBookId first, then by epubBookId, then by the last-read hash', () => {
    const hidden = book({ hash: 'he', bookId: 'x', sourceBookId: 't1', deletedAt: 1 });
    const byEpubId = book({ hash: 'hx', bookId: 't1' });
    expect(findDerivedOfText([byEpubId, hidden, original], original)?.hash).toBe('he');
    expect(findDerivedOfText([byEpubId, original], original)?.hash).toBe('hx');
    const lastRead = book({ hash: 'hl', bookId: 'q', sourceBookId: 'q' });
    expect(findDerivedOfText([lastRead, { ...original, epubBookId: undefined, lastReadBookHash: 'hl' }], { ...original, epubBookId: undefined, lastReadBookHash: 'hl' })?.hash).toBe('hl');
    expect(findDerivedOfText([original], original)).toBeUndefined();
  });

  test('the way back finds the original by bookId, else hash', () => {
    const other = book({ hash: 't1', bookId: 'zz', format: 'TXT' });
    expect(findOriginalOf([other, original], book({ hash: 'he', sourceBookId: 't1' }), () => true)?.hash).toBe('ht');
    expect(findOriginalOf([other], book({ hash: 'he', sourceBookId: 't1' }), () => true)?.hash).toBe('t1');
  });
});
