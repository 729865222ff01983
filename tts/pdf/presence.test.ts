import { describe, expect, it, vi } from 'vitest';
import { ensurePdfOnService, type PresenceBook, type PresenceDeps } from './presence.ts';

function deps(book: PresenceBook | null, upload: () => Promise<PresenceBook>) {
  const calls: string[] = [];
  const d: PresenceDeps = {
    book: () => book,
    saveMetadata: async () => void calls.push('metadata'),
    upload: async () => {
      calls.push('upload');
      return upload();
    },
    showUploading: () => void calls.push('uploading'),
    hideUploading: () => void calls.push('hidden'),
    showUploadFailed: (title) => void calls.push(`failed ${title}`),
  };
  return { d, calls };
}

describe('making sure the service has the PDF', () => {
  it('takes a file id as present, for guests and accounts alike', async () => {
    const { d, calls } = deps({ hash: 'h', bookId: 'b', fileId: 'f' }, async () => ({ hash: 'h' }));
    expect(await ensurePdfOnService('k1', d)).toBe(true);
    expect(calls).toEqual([]);
  });

  it('adds the book to the shelf and uploads it once, however many ask meanwhile', async () => {
    const { d, calls } = deps({ hash: 'h', bookId: 'b', title: 'T' }, async () => ({ hash: 'h', fileId: 'new' }));
    expect(await Promise.all([ensurePdfOnService('k2', d), ensurePdfOnService('k2', d)])).toEqual([true, true]);
    expect(calls).toEqual(['uploading', 'metadata', 'upload', 'hidden']);
  });

  it('shows the title of a book that failed to upload and answers false', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d, calls } = deps({ hash: 'h', bookId: 'b', title: 'Harbour' }, async () => {
      throw new Error('network');
    });
    expect(await ensurePdfOnService('k3', d)).toBe(false);
    expect(calls).toEqual(['uploading', 'metadata', 'upload', 'failed Harbour', 'hidden']);
  });
});
