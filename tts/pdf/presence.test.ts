import { describe, expect, it, vi } from 'vitest';
import { checkPdfAtOpening, ensurePdfOnService, knownOnService, type PresenceBook, type PresenceDeps } from './presence.ts';

function deps(book: PresenceBook | null, upload: () => Promise<PresenceBook>, guest: { check: () => Promise<boolean> } | null = null) {
  const calls: string[] = [];
  const d: PresenceDeps = {
    book: () => book,
    isGuest: () => !!guest,
    checkOnService: async () => {
      calls.push('check');
      return guest!.check();
    },
    saveMetadata: async () => void calls.push('metadata'),
    upload: async () => {
      calls.push('upload');
      const next = await upload();
      book = { ...book!, ...next };
      return next;
    },
    showUploading: () => void calls.push('uploading'),
    hideUploading: () => void calls.push('hidden'),
    showUploadFailed: (title) => void calls.push(`failed ${title}`),
  };
  return { d, calls };
}

const uploaded = async () => ({ hash: 'h', fileId: 'new' });

describe('making sure the service has the PDF', () => {
  it('takes an account\'s file id as present without asking', async () => {
    const { d, calls } = deps({ hash: 'h', bookId: 'b', fileId: 'f' }, uploaded);
    expect(await ensurePdfOnService('k1', d)).toBe(true);
    expect(calls).toEqual([]);
  });

  it('adds the book to the shelf and uploads it once, however many ask meanwhile', async () => {
    const { d, calls } = deps({ hash: 'h', bookId: 'b', title: 'T' }, uploaded);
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

  it.each([
    ['kept on the service: read as it is', async (): Promise<boolean> => true, true, ['check']],
    ['deleted on the service: uploaded again', async (): Promise<boolean> => false, true, ['check', 'uploading', 'metadata', 'upload', 'hidden']],
    ['the check fails: no run, nothing uploaded', async (): Promise<boolean> => Promise.reject(new Error('500')), false, ['check']],
  ] as const)('a guest\'s book with a file id, %s', async (_name, check, answer, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d, calls } = deps({ hash: 'h', bookId: 'b', fileId: 'old', title: 'T' }, uploaded, { check });
    expect(await ensurePdfOnService(`guest-${expected.length}-${answer}`, d)).toBe(answer);
    expect(calls).toEqual(expected);
  });

  it('at opening a guest\'s deleted file requests no parse windows until it is uploaded again', async () => {
    let kept = false;
    const { d } = deps({ hash: 'h', bookId: 'b', fileId: 'old' }, uploaded, { check: async () => kept });
    expect(knownOnService('k5', d)).toBe(true);
    await checkPdfAtOpening('k5', d);
    expect(knownOnService('k5', d)).toBe(false);
    kept = true;
    expect(await ensurePdfOnService('k5', d)).toBe(true);
    expect(knownOnService('k5', d)).toBe(true);
  });
});
