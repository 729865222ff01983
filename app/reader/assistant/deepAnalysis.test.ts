import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { RagStatus } from './api.ts';
import { DeepAnalysisRun, type DeepAnalysisDeps, type DeepBook } from './deepAnalysis.ts';

const local: DeepBook = { hash: 'h1', format: 'AZW3' };

interface Script {
  onShelf?: boolean | Error;
  upload?: Error;
  /** Details answers in turn; the last repeats. */
  details?: ({ bookFile?: string } | null)[];
  /** Status answers in turn; the last repeats. */
  statuses?: RagStatus[];
  build?: Error;
  random?: number;
}

function fakeDeps(script: Script, book: DeepBook = local) {
  const calls: string[] = [];
  const details = [...(script.details ?? [{ bookFile: 'f' }])];
  const statuses = [...(script.statuses ?? [2])];
  const next = <T>(list: T[]) => (list.length > 1 ? list.shift()! : list[0]!);
  const deps: DeepAnalysisDeps = {
    async onRemoteShelf() {
      calls.push('list');
      if (script.onShelf instanceof Error) throw script.onShelf;
      return script.onShelf ?? false;
    },
    async upload(book, onProgress) {
      calls.push('upload');
      if (script.upload) throw script.upload;
      for (const p of [5, 30, 60, 100]) onProgress(p);
      return { ...book, bookId: 'b-1' };
    },
    async details(bookId) {
      calls.push(`details:${bookId}`);
      return next(details);
    },
    async status(book) {
      calls.push(`status:${book.bookId}`);
      return next(statuses);
    },
    async build(bookId) {
      calls.push(`build:${bookId}`);
      if (script.build) throw script.build;
    },
    random: () => script.random ?? 0.5,
  };
  const progress: number[] = [];
  const seen: RagStatus[] = [];
  const run = new DeepAnalysisRun(book, deps, { progress: (p) => progress.push(p), status: (s) => seen.push(s) });
  return { run, calls, progress, seen };
}

describe('a Deep Analysis build', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('uploads a book the shelf lacks, waits for its converted file every 2000 ms, builds, polls and is ready', async () => {
    const { run, calls, progress, seen } = fakeDeps({ details: [{}, {}, { bookFile: 'https://files/b-1.epub' }], statuses: [0, 1, 1, 2] });
    let outcome: unknown = null;
    void run.run().then((o) => (outcome = o));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['list', 'upload', 'details:b-1']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.at(-1)).toBe('details:b-1');
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.slice(5)).toEqual(['status:b-1', 'build:b-1']);
    await vi.advanceTimersByTimeAsync(6000);
    expect(calls.slice(7)).toEqual(['status:b-1', 'status:b-1', 'status:b-1']);
    expect(outcome).toEqual({ kind: 'ready' });
    expect(seen).toContain(1);
    // Upload reports of 30, 60 and 100 % are steps; the first 5 % is not.
    expect(progress.length).toBeGreaterThanOrEqual(8);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));
  });

  test('a book on the shelf is not uploaded; an EPUB does not wait for a converted file; ready at once', async () => {
    const { run, calls } = fakeDeps({ onShelf: true }, { hash: 'h2', bookId: 'b-2', format: 'EPUB' });
    await expect(run.run()).resolves.toEqual({ kind: 'ready' });
    expect(calls).toEqual(['list', 'status:b-2']);
  });

  test.each<[string, Script, unknown, string[]]>([
    ['the shelf list is refused', { onShelf: new Error('Retry remote bookList error') }, { kind: 'failed', status: 3 }, ['list']],
    ['the upload fails', { upload: new Error('upload failed') }, { kind: 'failed', status: 3 }, ['list', 'upload']],
    ['no details come', { details: [{}, null] }, { kind: 'failed', status: 3 }, ['list', 'upload', 'details:b-1', 'details:b-1']],
    ['the book is not supported', { statuses: [4] }, { kind: 'failed', status: 4 }, ['list', 'upload', 'details:b-1', 'status:b-1']],
    ['the build request fails', { statuses: [3], build: new Error('no') }, { kind: 'failed', status: 3 }, ['list', 'upload', 'details:b-1', 'status:b-1', 'build:b-1']],
    ['the poll reports a failure', { statuses: [1, 1, 3] }, { kind: 'failed', status: 3 }, ['list', 'upload', 'details:b-1', 'status:b-1', 'status:b-1', 'status:b-1']],
    ['the poll reports no support', { statuses: [1, 4] }, { kind: 'failed', status: 4 }, ['list', 'upload', 'details:b-1', 'status:b-1', 'status:b-1']],
  ])('fails when %s', async (_name, script, expected, asked) => {
    const { run, calls } = fakeDeps(script);
    const outcome = run.run();
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(outcome).resolves.toMatchObject(expected as object);
    expect(calls).toEqual(asked);
  });

  test('cancelling ends the wait for the converted file and the index poll at once; nothing more is asked', async () => {
    for (const script of [{ details: [{}] }, { statuses: [1] as RagStatus[] }]) {
      const { run, calls } = fakeDeps(script);
      const outcome = run.run();
      await vi.advanceTimersByTimeAsync(4000);
      const asked = calls.length;
      run.cancel();
      await expect(outcome).resolves.toEqual({ kind: 'cancelled' });
      await vi.advanceTimersByTimeAsync(20_000);
      expect(calls).toHaveLength(asked);
      expect(vi.getTimerCount()).toBe(0);
    }
  });

  test('progress stops at 98 however long the build takes', async () => {
    const { run, progress } = fakeDeps({ statuses: [1], random: 0.999 });
    void run.run();
    await vi.advanceTimersByTimeAsync(60_000);
    run.cancel();
    expect(Math.max(...progress)).toBe(98);
    expect(progress.at(-1)).toBe(98);
  });
});
