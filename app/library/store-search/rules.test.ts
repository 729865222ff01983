import { describe, expect, test, vi } from 'vitest';
import { cutToUnits } from './boxLimit.ts';
import { pickTips } from './tips.ts';
import { createQueryQueue } from './queryQueue.ts';
import { clampResultSize, preselectedStores, saveStoreChoice } from './storeChoice.ts';

describe('the store choice', () => {
  test.each([
    [42.4, 42], ['7.6', 8], [0, 1], [-3, 1], [250, 100], ['', 10], ['ten', 10], [null, 10], [Number.NaN, 10],
  ])('a size of %o is saved as %i', (input, size) => {
    expect(clampResultSize(input)).toBe(size);
  });

  test('preselected: the reader\'s stores, else those named "Open Library"', () => {
    const all = [{ id: 'a', name: 'Open Library' }, { id: 'b', name: 'B' }];
    expect(preselectedStores(all, [{ id: 'b', name: 'B' }])).toEqual(['b']);
    expect(preselectedStores(all, [])).toEqual(['a']);
  });

  test('one save at a time; a refusal the client did not report shows the failure', async () => {
    let answer!: (value: unknown) => void;
    const post = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const fail = vi.fn();
    const first = saveStoreChoice(['a'], '3', { post, fail });
    expect(await saveStoreChoice(['a'], 3, { post, fail })).toEqual({ ok: false, size: 3 });
    expect(post).toHaveBeenCalledTimes(1);
    answer({ code: 0 });
    expect(await first).toEqual({ ok: true, size: 3 });

    const refused = saveStoreChoice(['a'], 3, { post, fail });
    answer({ code: '1001' });
    expect((await refused).ok).toBe(false);
    expect(fail).toHaveBeenCalledWith('Action failed, please try again');
  });
});

describe('the one-line box', () => {
  test.each([
    ['a'.repeat(450), 400],
    ['书'.repeat(250), 200],
    ['ab书'.repeat(100), 300],
    ['😀'.repeat(201), 400],
  ])('keeps 200 units of %s', (text, length) => {
    expect(cutToUnits(text)).toHaveLength(length);
  });
});

describe('the query queue', () => {
  test('runs again a delay after each answer, never two at once, and stops with its request cancelled', async () => {
    vi.useFakeTimers();
    const signals: AbortSignal[] = [];
    let release!: () => void;
    const queue = createQueryQueue(
      (signal) => {
        signals.push(signal);
        return new Promise<void>((resolve) => (release = resolve));
      },
      5_000,
    );
    queue.start();
    queue.start();
    expect(signals).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(signals).toHaveLength(1);
    release();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(signals).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals).toHaveLength(2);
    queue.stop();
    expect(signals[1]!.aborted).toBe(true);
    release();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(signals).toHaveLength(2);
    vi.useRealTimers();
  });
});

describe('"Try saying..." tips', () => {
  // A fixed sequence, so that a shuffle is the same each run.
  const seeded = (seed = 7) => () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;

  test('a new set avoids the last one where it can', () => {
    const tips = ['a', 'b', 'c', 'd', 'e'];
    const first = pickTips(tips, [], seeded());
    const second = pickTips(tips, first, seeded(3));
    expect(first).toHaveLength(3);
    expect(second.filter((t) => first.includes(t))).toHaveLength(1);
  });

  test('grouped tips: one per group, then filled from any group', () => {
    const groups = [{ group: 'x', tips: ['x1', 'x2', 'x3'] }, { group: 'y', tips: ['y1'] }];
    const picked = pickTips(groups, [], seeded());
    expect(picked).toHaveLength(3);
    expect(new Set(picked).size).toBe(3);
    expect(picked).toContain('y1');
  });
});
