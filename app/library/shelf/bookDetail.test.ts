// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { useLibraryStore } from '@/core/stores';
import { downloadBookWithFallback, fallbackAddress, mergeDetail, resetBookDetailCaches, serviceTime, syncBookDetail, type DetailEnv } from './bookDetail.ts';

const book = { localId: 'l1', hash: 'h1', bookId: 'b1', title: 'Old', format: 'EPUB', noteCount: 0, highlightCount: 0 } as ShelfBook;

function env(answer: () => Promise<{ code?: unknown; data?: Record<string, unknown> }>, config: Record<string, unknown> = {}) {
  const saved: Record<string, unknown>[] = [];
  const request = vi.fn(answer);
  const e: DetailEnv = {
    loadConfig: async () => ({ ...config }),
    saveConfig: async (_b, c) => void saved.push(c),
    request,
  };
  return { e, request, saved };
}

describe('syncBookDetail', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetBookDetailCaches();
    localStorage.setItem('user', JSON.stringify({ userId: 'u1' }));
    useLibraryStore.getState().setLibrary([book]);
  });
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it('makes one request for two opens within 10 s, and a new one after', async () => {
    const { e, request } = env(async () => ({ code: 0, data: { title: 'New', lastReadAt: 1_700_000_000 } }));
    expect((await syncBookDetail(e, book)).title).toBe('New');
    await vi.advanceTimersByTimeAsync(9_000);
    expect((await syncBookDetail(e, book)).lastReadAt).toBe(1_700_000_000_000);
    expect(request).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2_000);
    await syncBookDetail(e, book);
    expect(request).toHaveBeenCalledTimes(2);
    expect(useLibraryStore.getState().library[0]!.title).toBe('New');
  });

  it('shares a request in flight, and after a failure asks again only after 10 s', async () => {
    const { e, request } = env(() => Promise.reject(new Error('down')));
    const [a, b] = await Promise.all([syncBookDetail(e, book), syncBookDetail(e, book)]);
    expect([a, b]).toEqual([book, book]);
    expect(request).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5_000);
    await syncBookDetail(e, book);
    expect(request).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5_001);
    await syncBookDetail(e, book);
    expect(request).toHaveBeenCalledTimes(2);
  });

  it('gives up after 5 s without an answer', async () => {
    const { e } = env(() => new Promise(() => {}));
    const pending = syncBookDetail(e, book);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(await pending).toBe(book);
  });

  it('keeps a later local progress and does not overwrite the configuration', async () => {
    const { e, saved } = env(async () => ({ code: 0, data: { progress: 0.2, lastReadAt: 1_000, currentPosition: 'epubcfi(/6/2)' } }), {
      fraction: 0.6,
      location: 'epubcfi(/6/8)',
      progressUpdatedAt: 5_000_000,
    });
    const merged = await syncBookDetail(e, { ...book, fraction: 0.6 });
    expect([merged.fraction, merged.curLocation]).toEqual([0.6, 'epubcfi(/6/8)']);
    expect(saved).toEqual([]);
  });

  it('never asks for a guest or a book without an id', async () => {
    const { e, request } = env(async () => ({ code: 0, data: {} }));
    localStorage.removeItem('user');
    expect(await syncBookDetail(e, book)).toBe(book);
    localStorage.setItem('user', JSON.stringify({ userId: 'u1' }));
    await syncBookDetail(e, { ...book, bookId: undefined });
    expect(request).not.toHaveBeenCalled();
  });
});

describe('detail merge rules', () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000],
    ['1700000000', 1_700_000_000_000],
    [1_700_000_000_000, 1_700_000_000_000],
    ['2023-11-14T22:13:20Z', 1_700_000_000_000],
    ['soon', undefined],
  ])('service time %s is %s', (value, ms) => expect(serviceTime(value)).toBe(ms));

  it('takes a newer remote progress into the configuration, keeping the location only at the same fraction', () => {
    const config = { fraction: 0.3, location: 'epubcfi(/6/4)', progressUpdatedAt: 10 };
    const same = mergeDetail(book, { progress: 0.3, lastReadAt: 20 }, config);
    expect(same.nextConfig).toMatchObject({ fraction: 0.3, location: 'epubcfi(/6/4)', progressUpdatedAt: 20_000 });
    const moved = mergeDetail(book, { progress: 0.5, lastReadAt: 20, currentPosition: 'epubcfi(/6/10)' }, config);
    expect(moved.merged.curLocation).toBe('epubcfi(/6/10)');
    expect(moved.nextConfig).not.toHaveProperty('location');
    const pdf = mergeDetail({ ...book, format: 'PDF', curLocation: 'x' }, { progress: 0.5, lastReadAt: 20 }, config);
    expect(pdf.merged).not.toHaveProperty('curLocation');
  });
});

describe('the download fallback', () => {
  const record = { epubUrl: 'https://s/e.epub', bookFile: 'https://s/f.bin', sourceUrl: 'https://s/src' };
  it.each([
    ['a derived book takes the EPUB', { sourceBookId: 'b0' }, record, 'https://s/e.epub'],
    ['a PDF takes its source', { format: 'PDF' }, record, 'https://s/src'],
    ['a PDF without source takes the book file unless it is the EPUB', { format: 'PDF', sourceFileType: 'pdf' }, { epubUrl: 'x', bookFile: 'x' }, ''],
    ['a PDF without source, book file apart', { format: 'PDF' }, { epubUrl: 'x', bookFile: 'y' }, 'y'],
    ['a PDF made from another type is treated as others', { format: 'PDF', sourceFileType: 'docx' }, record, 'https://s/f.bin'],
    ['a text source', { sourceFileType: 'txt' }, record, 'https://s/src'],
    ['others: the book file first', {}, record, 'https://s/f.bin'],
    ['others: then the source', {}, { sourceUrl: 'https://s/src' }, 'https://s/src'],
  ])('%s', (_label, patch, rec, url) => expect(fallbackAddress({ ...book, ...patch } as ShelfBook, rec)).toBe(url));

  beforeEach(() => resetBookDetailCaches());

  it('downloads again from the record address, once, and only while the open is current', async () => {
    const tried: (string | undefined)[] = [];
    const service = {
      downloadBook: vi.fn(async (b: ShelfBook) => {
        tried.push(b.url);
        if (b.url !== 'https://s/f.bin') throw new Error('gone');
      }),
    };
    const request = vi.fn(async () => ({ code: 0, data: record }));
    const got = await downloadBookWithFallback(service, { ...book, url: 'https://old' }, () => true, { request });
    expect(got.url).toBe('https://s/f.bin');
    expect(tried).toEqual(['https://old', 'https://s/f.bin']);

    // obsolete: the first error, no record asked; the same address: the first error too
    await expect(downloadBookWithFallback(service, { ...book, url: 'https://old' }, () => false, { request })).rejects.toThrow('gone');
    await expect(downloadBookWithFallback(service, { ...book, url: 'https://s/src', sourceFileType: 'txt' }, () => true, { request })).rejects.toThrow('gone');
    // the prefetched record was reused
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('a failed record request leaves the first error', async () => {
    const service = { downloadBook: vi.fn(async () => Promise.reject(new Error('first'))) };
    await expect(downloadBookWithFallback(service, book, () => true, { request: async () => ({ code: 500 }) })).rejects.toThrow('first');
    expect(service.downloadBook).toHaveBeenCalledTimes(1);
  });
});
