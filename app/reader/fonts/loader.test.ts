import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, test } from 'vitest';
import { activateFont, downloadFontFile, fontFailureKey, FontStageError, type FontActivationState } from './loader.ts';
import { createFontStorage } from './storage.ts';
import type { FontFile } from './table.ts';

const FILE: FontFile = { url: 'https://static.test/static/file/static/font/zh-CN/A.ttf', format: 'truetype' };

function body(chunks: number[], headers: Record<string, string> = {}, status = 200): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const n of chunks) controller.enqueue(new Uint8Array(n).fill(7));
      controller.close();
    },
  });
  return new Response(status === 200 ? stream : null, { status, headers });
}

const fetchOf = (response: () => Response) => (async () => response()) as unknown as typeof fetch;

describe('font downloads', () => {
  test.each([
    ['no content-length: 0 until done, then 90', [400, 400, 400], {}, undefined, [0, 90]],
    ['a known length: steps of at least 5 up to 85, then 90', [100, 100, 100, 100], { 'content-length': '400' }, undefined, [0, 21, 43, 64, 85, 90]],
    ['the expected size stands in for a missing length', [50, 350], {}, 400, [0, 11, 85, 90]],
  ])('%s', async (_, chunks, headers, size, expected) => {
    const storage = createFontStorage(new IDBFactory());
    const progress: number[] = [];
    const record = await downloadFontFile('A', { ...FILE, size }, { storage, fetch: fetchOf(() => body(chunks, headers)), onProgress: (p) => progress.push(p) });
    expect(progress).toEqual(expected);
    expect(record).toMatchObject({ status: 'cached', progress: 100, family: 'A' });
    expect((await storage.get(FILE.url))?.blob?.size).toBe(chunks.reduce((a, b) => a + b, 0));
  });

  test.each([
    ['an empty file', () => body([]), 'Empty font file: A'],
    ['a 404', () => body([], {}, 404), 'Font HTTP status: 404'],
  ])('%s fails, leaving an error record', async (_, response, message) => {
    const storage = createFontStorage(new IDBFactory());
    const failure = await downloadFontFile('A', FILE, { storage, fetch: fetchOf(response) }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(FontStageError);
    expect((failure as FontStageError).message).toBe(message);
    expect((failure as FontStageError).stage).toBe('download');
    expect(fontFailureKey(failure)).toBe('reader_font_download_failed');
    expect(await storage.get(FILE.url)).toMatchObject({ status: 'error', progress: 0, blob: undefined });
  });

  test('a stored file is not fetched again; one marked otherwise is rewritten cached/100', async () => {
    const storage = createFontStorage(new IDBFactory());
    await storage.put({ url: FILE.url, family: 'A', format: 'truetype', blob: new Blob([new Uint8Array(10)]), status: undefined as never, progress: undefined as never, createdAt: 1, updatedAt: 1 });
    let fetched = 0;
    await downloadFontFile('A', FILE, { storage, fetch: fetchOf(() => (fetched++, body([1]))) });
    expect(fetched).toBe(0);
    expect(await storage.get(FILE.url)).toMatchObject({ status: 'cached', progress: 100 });
    // a stored size that does not match the expected one is fetched again
    await downloadFontFile('A', { ...FILE, size: 99 }, { storage, fetch: fetchOf(() => (fetched++, body([99]))) });
    expect(fetched).toBe(1);
  });
});

describe('font activation', () => {
  const created: string[] = [];
  afterEach(() => created.splice(0));

  function fakeDoc(faces: number) {
    const appended: string[] = [];
    const doc = {
      getElementById: () => null,
      createElement: () => ({ id: '', textContent: '' }),
      head: { append: (el: { id: string }) => appended.push(el.id) },
      fonts: { load: async () => new Array(faces).fill({}) },
    };
    return { doc: doc as unknown as Document, appended };
  }

  test('no content-length reports 0, then 90, 94 and 100, mounted in every document', async () => {
    const storage = createFontStorage(new IDBFactory());
    const page = fakeDoc(1);
    const book = fakeDoc(1);
    const states: FontActivationState[] = [];
    const logs: [string, Record<string, unknown>][] = [];
    await activateFont('A', [FILE], {
      storage,
      fetch: fetchOf(() => body([300, 300])),
      documents: () => [page.doc, book.doc],
      mounted: new Map(),
      report: (s) => states.push(s),
      log: (event, detail) => logs.push([event, detail]),
    });
    expect([...new Set(states.map((s) => s.progress))]).toEqual([0, 90, 94, 100]);
    expect(states.at(-1)).toEqual({ status: 'cached', progress: 100, activation: 'ready' });
    expect(page.appended).toEqual(['quillo-indexeddb-fonts-A']);
    expect(book.appended).toEqual(['quillo-indexeddb-fonts-A']);
    const stages = logs.filter(([e]) => e === 'font.stage.succeeded').map(([, d]) => d.stage);
    expect(new Set(stages)).toEqual(new Set(['persist', 'download', 'mount', 'parse']));
  });

  test('a face the document cannot load fails the parse stage; the file stays cached', async () => {
    const storage = createFontStorage(new IDBFactory());
    const states: FontActivationState[] = [];
    const logs: string[] = [];
    const failure = await activateFont('A', [FILE], {
      storage,
      fetch: fetchOf(() => body([10])),
      documents: () => [fakeDoc(0).doc],
      mounted: new Map(),
      report: (s) => states.push(s),
      log: (event) => logs.push(event),
    }).catch((e: unknown) => e);
    expect(fontFailureKey(failure)).toBe('reader_font_parse_failed');
    expect((failure as Error).message).toBe('Font face unavailable: A');
    expect(states.at(-1)).toEqual({ status: 'cached', progress: 100, activation: 'error' });
    expect(logs).toContain('font.activation.failed');
    expect(logs).toContain('font.stage.failed');
  });
});
