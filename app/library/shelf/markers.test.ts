// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  PENDING_KEY,
  clearConversionMarkers,
  conversionSignature,
  markConversionPending,
  markConversionShown,
  takeConversionPending,
} from './conversionMarkers.ts';
import { getCache, setCache } from '@/core/theme';
import { throttle } from './throttle.ts';

const book = { bookId: 'b1', hash: 'h1', createdAt: 5, uploadedAt: 0 };

describe('conversion completion markers', () => {
  afterEach(() => localStorage.clear());

  it('a pending marker matches only the same upload and is taken once', () => {
    expect(conversionSignature(book)).toBe('b1|h1|5|0');
    markConversionPending(book);
    expect(takeConversionPending(book)).toBe(true);
    expect(takeConversionPending(book)).toBe(false);
    markConversionPending(book);
    expect(takeConversionPending({ ...book, uploadedAt: 9 })).toBe(false);
    expect(getCache(PENDING_KEY)).toEqual({});
  });

  it('a book whose notice was shown gets no new marker; clearing forgets both', () => {
    markConversionShown(book);
    markConversionPending(book);
    expect(takeConversionPending(book)).toBe(false);
    clearConversionMarkers([book]);
    markConversionPending({ hash: 'h1', bookId: 'b1' });
    expect(takeConversionPending({ hash: 'h1', bookId: 'b1' })).toBe(true);
  });

  it('an unreadable stored map reads as empty', () => {
    setCache(PENDING_KEY, 'garbage');
    expect(takeConversionPending(book)).toBe(false);
    markConversionPending(book);
    expect(getCache(PENDING_KEY)).toEqual({ b1: 'b1|h1|5|0' });
  });
});

describe('throttle', () => {
  it('runs at once, then once more with the latest arguments at the end of the interval', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const t = throttle(run, 500);
    t(1);
    t(2);
    t(3);
    expect(run.mock.calls).toEqual([[1]]);
    vi.advanceTimersByTime(499);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(run.mock.calls).toEqual([[1], [3]]);
    vi.advanceTimersByTime(600);
    t(4);
    expect(run.mock.calls).toEqual([[1], [3], [4]]);
    t(5);
    t.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });
});
