import { describe, expect, it, vi } from 'vitest';
import { normalizeConfig, type FullBookTranslateConfig, type UploadFields } from './bookConfig.ts';
import { ensureBookUploaded, type UploadDeps } from './upload.ts';

function deps(over: Partial<UploadDeps> = {}) {
  let record: FullBookTranslateConfig = normalizeConfig({ translateEnabled: true }, 'en');
  const patches: UploadFields[] = [];
  const events: string[] = [];
  const d: UploadDeps = {
    record: () => record,
    patchUpload: vi.fn(async (_k, fields) => {
      patches.push(fields);
      record = { ...record, ...fields };
    }),
    hasStoredTranslations: async () => false,
    book: () => ({ bookId: 'b1', format: 'EPUB', hash: 'h1', title: 'T' }),
    servicesReady: () => true,
    brief: async () => ({ code: 0, data: [{ bookId: 'b1', deletedFile: true }] }),
    saveMetadata: vi.fn(async () => {}),
    upload: vi.fn(async (_k, _b, progress) => {
      for (const p of [3, 6, 9]) progress(p);
      return 'h1';
    }),
    dispatch: (event) => void events.push(event),
    showProgress: vi.fn(),
    closeProgress: vi.fn(),
    showError: vi.fn(),
    readerOpen: () => true,
    translate: (k) => k,
    ...over,
  };
  return { d, patches, events, record: () => record };
}

describe('ensureBookUploaded', () => {
  it('uploads once for two callers; progress 3, 6, 9 patches at 6 only', async () => {
    const { d, patches, events, record } = deps();
    await Promise.all([ensureBookUploaded('k', d), ensureBookUploaded('k', d)]);
    expect(d.upload).toHaveBeenCalledTimes(1);
    expect(patches).toEqual([
      { uploadStatus: 'uploading', uploadProgress: 0, uploadError: '' },
      { uploadProgress: 6 },
      { uploadStatus: 'uploaded', uploadProgress: 100, uploadFileHash: 'h1' },
    ]);
    expect(events).toEqual(['full-book-translate-section-injection-refresh', 'full-book-translate-run-now']);
    expect(record().uploadStatus).toBe('uploaded');
    await ensureBookUploaded('k', d);
    expect(d.upload).toHaveBeenCalledTimes(1);
  });

  it('a book with stored translations is marked uploaded without asking the service', async () => {
    const brief = vi.fn();
    const { d, patches, events } = deps({ hasStoredTranslations: async () => true, brief });
    await ensureBookUploaded('k', d);
    expect([brief.mock.calls.length, patches, events]).toEqual([0, [{ uploadStatus: 'uploaded', uploadProgress: 100 }], ['full-book-translate-run-now']]);
  });

  it.each([
    ['the brief without deletedFile', { code: 0, data: [{ bookId: 'b1' }] }, 0],
    ['an empty brief', { code: 0, data: [] }, 1],
    ['a failed brief', new Error('offline'), 1],
  ])('%s: uploads %i time(s)', async (_, reply, uploads) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d } = deps({ brief: async () => (reply instanceof Error ? Promise.reject(reply) : reply) });
    await ensureBookUploaded('k', d);
    expect(d.upload).toHaveBeenCalledTimes(uploads);
    log.mockRestore();
  });

  it('a failed upload leaves "failed" with its text, shows it while the reader is open, and passes it on', async () => {
    const { d, record } = deps({ upload: async () => Promise.reject(new Error('')) });
    await expect(ensureBookUploaded('k', d)).rejects.toThrow();
    expect([record().uploadStatus, record().uploadError]).toEqual(['failed', 'upload failed']);
    expect(d.showError).toHaveBeenCalledWith('full_book_translate_open_failed');
    const closed = deps({ upload: async () => Promise.reject(new Error('disk')), readerOpen: () => false });
    await expect(ensureBookUploaded('k', closed.d)).rejects.toThrow('disk');
    expect(closed.d.showError).not.toHaveBeenCalled();
  });

  it.each([
    [{ bookId: '', format: 'EPUB', hash: 'h' }, '[book-translate] bookId / format is empty, cannot ensure upload'],
    [null, '[book-translate] book is not ready yet'],
  ])('refuses %j without uploading', async (book, message) => {
    const { d } = deps({ book: () => book });
    await expect(ensureBookUploaded('k', d)).rejects.toThrow(message);
    expect(d.saveMetadata).not.toHaveBeenCalled();
  });
});
