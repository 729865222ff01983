import { describe, expect, test, vi } from 'vitest';
import { BOOK_PAGE, bindErrorKey, CHUNK_BYTES, emptyCode, eraseDigit, FONT_PAGE, idleMinutes, pasteDigits, speedText, typeDigit } from './pairing.ts';
import { createUploadQueue, type QueueDeps } from './upload-queue.ts';
import { WebImportError, type InitAnswer, type WebImportApi } from './web-import-api.ts';

describe('the code boxes', () => {
  test('typing keeps the last digit and moves on; erasing steps back', () => {
    let step = typeDigit(emptyCode(), 0, '7');
    expect(step).toEqual({ code: ['7', '', '', '', '', ''], focus: 1 });
    step = typeDigit(step.code, 0, '79');
    expect(step).toEqual({ code: ['7', '9', '', '', '', ''], focus: 2 });
    expect(typeDigit(step.code, 2, 'a')).toEqual({ code: ['7', '9', '', '', '', ''], focus: 1 });
    expect(eraseDigit(step.code, 2)).toEqual({ code: ['7', '', '', '', '', ''], focus: 1 });
    expect(typeDigit(['1', '2', '3', '4', '5', ''], 5, '6')).toEqual({ code: ['1', '2', '3', '4', '5', '6'], focus: -1 });
  });

  test('pasting six digits fills every box and leaves none focused; a letter does nothing', () => {
    expect(pasteDigits(emptyCode(), 0, ' 123456 ')).toEqual({ code: ['1', '2', '3', '4', '5', '6'], focus: -1 });
    expect(pasteDigits(emptyCode(), 2, '12')).toEqual({ code: ['', '', '1', '2', '', ''], focus: 4 });
    expect(pasteDigits(emptyCode(), 0, '12a456')).toBeNull();
  });

  test.each([
    ['260001', 'INVALID', 'web_import_bind_invalid'],
    ['260001', 'EXPIRED', 'web_import_bind_expired'],
    [260001, 'USED', 'web_import_bind_used'],
    ['260001', 'RATE_LIMITED', 'web_import_bind_rate_limited'],
    ['260001', 'ODD', 'web_import_bind_unavailable'],
    ['260002', 'NOT_FOUND_OR_EXPIRED', 'web_import_session_not_found_or_expired'],
    ['260002', 'CLOSED', 'web_import_session_closed'],
    ['260002', 'ALREADY_BOUND', 'web_import_session_already_bound'],
    ['260002', undefined, 'web_import_session_unavailable'],
    ['1', 'INVALID', null],
  ])('code %s reason %s → %s', (code, reason, key) => {
    expect(bindErrorKey(code, reason)).toBe(key);
  });

  test('speeds and minutes', () => {
    expect([speedText(0, 10), speedText(500, 1000), speedText(2048, 1000), speedText(3 * 1_048_576, 1000)]).toEqual(['-', '500 B/s', '2 KB/s', '3.00 MB/s']);
    expect([idleMinutes(600), idleMinutes(61), idleMinutes(undefined)]).toEqual([10, 2, 10]);
  });
});

function setup(init: Partial<InitAnswer> = {}, overrides: Partial<WebImportApi> = {}) {
  const calls: string[] = [];
  const api: WebImportApi = {
    bind: vi.fn(async () => ({ sessionId: 's1', bindToken: 'bt', sessionIdleTimeoutSeconds: 600 })),
    init: vi.fn(async () => ({ transferId: 'tr1', uploadStatus: 0, currentIndex: 0, ...init })),
    chunk: vi.fn(async (_id: string, index: number, form: FormData) => {
      calls.push(`chunk ${index} ${(form.get('chunk') as Blob).size}`);
    }),
    commit: vi.fn(async () => {
      calls.push('commit');
    }),
    cancel: vi.fn(async () => {
      calls.push('cancel');
    }),
    ...overrides,
  };
  const deps: QueueDeps = { api, md5: async () => 'f'.repeat(32), webClientId: () => 'web-1', log: () => {} };
  return { queue: createUploadQueue(BOOK_PAGE, deps), api, calls };
}

const book = (name: string, size: number) => new File([new Uint8Array(size)], name);

describe('the transfer queue', () => {
  test('a 3.5 MiB file goes in four chunks and is committed', async () => {
    const { queue, api, calls } = setup();
    expect((await queue.bind('123456')).ok).toBe(true);
    expect(api.bind).toHaveBeenCalledWith({ pairingCode: '123456', webClientId: 'web-1' });
    queue.addFiles([book('a.epub', 3.5 * CHUNK_BYTES)]);
    await vi.waitFor(() => expect(queue.store.getState().entries[0]?.status).toBe('success'));
    expect(calls).toEqual([`chunk 0 ${CHUNK_BYTES}`, `chunk 1 ${CHUNK_BYTES}`, `chunk 2 ${CHUNK_BYTES}`, `chunk 3 ${CHUNK_BYTES / 2}`, 'commit']);
    expect(api.init).toHaveBeenCalledWith(expect.objectContaining({ totalChunks: 4, chunkSize: CHUNK_BYTES, ext: 'epub', bizType: 'BOOK' }), expect.anything());
  });

  test.each([
    ['held by the service', { uploadStatus: 2, currentIndex: 0 }, ['commit']],
    ['resumed after two stored chunks (the last index: one chunk still missing)', { uploadStatus: 1, currentIndex: 2 }, [`chunk 2 ${CHUNK_BYTES}`, 'commit']],
    ['resumed with every chunk stored', { uploadStatus: 1, currentIndex: 3 }, ['commit']],
  ])('%s', async (_name, init, expected) => {
    const { queue, calls } = setup(init);
    await queue.bind('123456');
    queue.addFiles([book('a.pdf', 3 * CHUNK_BYTES)]);
    await vi.waitFor(() => expect(queue.store.getState().entries[0]?.status).toBe('success'));
    expect(calls).toEqual(expected);
  });

  test('one file is listed once; other extensions are refused; the font page sends its import type', async () => {
    const { queue } = setup();
    expect(queue.addFiles([book('a.epub', 1)])).toEqual([]);
    expect(queue.store.getState().entries).toEqual([]);
    await queue.bind('123456');
    expect(queue.addFiles([book('a.epub', 10), book('a.epub', 10), book('b.exe', 10), book('c.txt', 5)])).toEqual(['b.exe']);
    expect(queue.addFiles([book('a.epub', 10)])).toEqual([]);
    expect(queue.store.getState().entries.map((e) => e.name)).toEqual(['c.txt', 'a.epub']);
    const fontApi = setup().api;
    await createUploadQueue(FONT_PAGE, { api: fontApi, md5: async () => '', webClientId: () => 'w', log: () => {} }).bind('654321');
    expect(fontApi.bind).toHaveBeenCalledWith({ pairingCode: '654321', webClientId: 'w', importType: 'FONT' });
  });

  test('removing a transfer cancels it once and the next file goes on', async () => {
    let release: () => void = () => {};
    const { queue, calls } = setup({}, {
      chunk: vi.fn(async (_id: string, index: number) => {
        calls.push(`chunk ${index}`);
        if (calls.length === 1) await new Promise<void>((resolve) => (release = resolve));
      }),
    });
    await queue.bind('123456');
    queue.addFiles([book('b.epub', 10)]);
    queue.addFiles([book('a.epub', 10)]);
    await vi.waitFor(() => expect(calls).toEqual(['chunk 0']));
    const first = queue.store.getState().entries.find((e) => e.status === 'uploading')!;
    queue.remove(first.id);
    queue.remove(first.id);
    release();
    await vi.waitFor(() => expect(queue.store.getState().entries.map((e) => e.status)).toEqual(['success']));
    expect(calls.filter((c) => c === 'cancel')).toHaveLength(1);
  });

  test('260002 ends the pairing and clears the list; other failures mark the file', async () => {
    const { queue } = setup({}, { chunk: vi.fn(async () => Promise.reject(new WebImportError('boom', '1'))) });
    await queue.bind('123456');
    queue.addFiles([book('a.epub', 10)]);
    await vi.waitFor(() => expect(queue.store.getState().entries[0]).toMatchObject({ status: 'failed', error: 'Upload failed' }));
    const lost = setup({}, { commit: vi.fn(async () => Promise.reject(new WebImportError('gone', '260002'))) });
    await lost.queue.bind('123456');
    lost.queue.addFiles([book('a.epub', 10)]);
    await vi.waitFor(() => expect(lost.queue.store.getState()).toMatchObject({ session: null, entries: [], sessionLost: 1 }));
  });
});
