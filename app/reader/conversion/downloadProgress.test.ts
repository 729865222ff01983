import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DOWNLOAD_KEYS, withDownloadProgress, type DownloadKind } from './downloadProgress.ts';

vi.mock('@/core/i18n', () => ({ translate: (key: string) => key }));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function download(kind: DownloadKind, outcome: 'resolve' | 'reject', afterMs: number) {
  const message = vi.fn();
  const percent = vi.fn();
  const done = withDownloadProgress(kind, { message, percent }, () =>
    new Promise<string>((resolve, reject) => setTimeout(() => (outcome === 'resolve' ? resolve('book') : reject(new Error('cut'))), afterMs)),
  );
  return { message, percent, done: done.then(() => 'ok', () => 'failed') };
}

describe('the download message of a converted EPUB', () => {
  test.each<[DownloadKind, 'resolve' | 'reject']>([
    ['pdf', 'resolve'],
    ['pdf', 'reject'],
    ['txt', 'resolve'],
    ['txt', 'reject'],
  ])('%s, download that ends by %s: shown after 5000 ms under its key, then cleared', async (kind, outcome) => {
    const { message, done } = download(kind, outcome, 21_000);
    vi.advanceTimersByTime(4999);
    expect(message).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(message).toHaveBeenCalledWith({ msgType: 'loading', key: DOWNLOAD_KEYS[kind], content: 'common_downloading', duration: 0 });
    await vi.advanceTimersByTimeAsync(16_000);
    expect(await done).toBe(outcome === 'resolve' ? 'ok' : 'failed');
    expect(message).toHaveBeenLastCalledWith({ msgType: 'destroy', key: DOWNLOAD_KEYS[kind] });
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a quick download never shows it but still clears it', async () => {
    const { message, done } = download('txt', 'resolve', 1000);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(message.mock.calls).toEqual([[{ msgType: 'destroy', key: 'txt-ai-layout-download' }]]);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a PDF download starts at 97 % and adds 1 % every 5 s up to 100; a text book has no percent', async () => {
    const pdf = download('pdf', 'resolve', 30_000);
    const txt = download('txt', 'resolve', 30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    await Promise.all([pdf.done, txt.done]);
    expect(pdf.percent.mock.calls.map(([p]) => p)).toEqual([97, 98, 99, 100]);
    expect(txt.percent).not.toHaveBeenCalled();
  });
});
