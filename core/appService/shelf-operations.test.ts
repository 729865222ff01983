import 'fake-indexeddb/auto';
import { describe, expect, it, vi } from 'vitest';
import { GUEST_DATABASE, getEntity, upsertLibraryBooks, type LibraryBook } from '../db/index.ts';
import { tasksOf } from '../db/testing.ts';
import { createShelfFiles } from '../transfers/index.ts';
import { AppFileSystem } from './file-system.ts';
import { WebAppService } from './web-app-service.ts';

const moveFailure = vi.hoisted(() => ({ error: null as Error | null }));
vi.mock('@/core/localFirst/index.ts', async (original) => {
  const real = await original<typeof import('@/core/localFirst/index.ts')>();
  return {
    ...real,
    moveBooksToGroup: (input: Parameters<typeof real.moveBooksToGroup>[0]) =>
      moveFailure.error ? Promise.reject(moveFailure.error) : real.moveBooksToGroup(input),
  };
});

// The shelf operations work on the current profile: the guest's, in node.
const book = (id: string, extra: Partial<LibraryBook> = {}): LibraryBook => ({ bookId: id, hash: `hash-${id}`, format: 'EPUB', title: id, ...extra });
const stored = (id: string) => getEntity<LibraryBook>(GUEST_DATABASE, 'books', `book:${id}`);

describe('shelf operations of the service', () => {
  it('renames and regroups through the local-first operations', async () => {
    const service = new WebAppService(new AppFileSystem(GUEST_DATABASE));
    const a = book('r1');
    await upsertLibraryBooks(GUEST_DATABASE, [a]);
    await service.renameBook(a, 'Better Title');
    expect(a.title).toBe('Better Title');
    expect((await stored('r1'))!.value.title).toBe('Better Title');

    await service.setBookGroup([a], 'g7');
    expect(a.groupId).toBe('g7');
    expect((await stored('r1'))!.value.groupId).toBe('g7');
    await service.setBookGroup([a], null);
    expect(a.groupId).toBeNull();

    moveFailure.error = new Error('store closed');
    await expect(service.setBookGroup([a], 'g8')).rejects.toThrow('Failed to set book group');
    moveFailure.error = null;
    expect(a.groupId).toBeNull();
  });

  it('deletes on the shelf only books it still lists, unless uploaded copies go too', async () => {
    const deleted: string[][] = [];
    const shelf = createShelfFiles({
      deleteShelfBook: async (id) => (deleted.push([id]), { code: 0 }),
      deleteShelfBooks: async (ids) => (deleted.push(ids), { code: 0 }),
      renameShelfBook: async () => ({ code: 0 }),
    });
    const fs = new AppFileSystem(GUEST_DATABASE);
    const service = new WebAppService(fs, { shelf });
    const listed = book('d1');
    await upsertLibraryBooks(GUEST_DATABASE, [listed]);
    await fs.writeFile(`${listed.hash}/d1.epub`, 'Books', 'x');
    const derived = book('d2', { sourceBookId: 'd1' });
    const unknown = book('d3');

    await service.deleteBooksInBatch([listed, derived, unknown]);
    expect(deleted).toEqual([['d1']]);
    expect(await fs.exists(`${listed.hash}/d1.epub`, 'Books')).toBe(false);
    await service.deleteBooksInBatch([listed, derived, unknown], true);
    expect(deleted.at(-1)).toEqual(['d1', 'd3']);
    await service.deleteBook(unknown, true);
    expect(deleted.at(-1)).toEqual(['d3']);
  });

  it('queues an upload and takes the download time and a converted chapter map from the finished transfer', async () => {
    const map = [{ chapterIndex: 0, charOffset: 3, length: 40 }];
    const wait = vi.fn(async () => ({ complete: true, downloadedAt: 42, txtChapterMap: map }));
    const service = new WebAppService(new AppFileSystem(GUEST_DATABASE), { wait });
    const a = book('u1');
    const { queued, taskId } = await service.uploadBook(a);
    expect(queued).toBe(true);
    expect((await tasksOf(GUEST_DATABASE)).find((t) => t.id === taskId)?.operation).toBe('file.upload');
    await service.downloadBook(a);
    expect(wait).toHaveBeenCalledWith(GUEST_DATABASE, expect.any(String), undefined);
    expect(a.downloadedAt).toBe(42);
    expect(a.txtChapterMap).toEqual(map);
  });

  it('refuses the desktop dialogs and shows messages as alerts', async () => {
    const service = new WebAppService(new AppFileSystem(GUEST_DATABASE));
    await expect(service.selectFiles()).rejects.toThrow('selectFiles is not supported in browser');
    await expect(service.selectDirectory()).rejects.toThrow('selectDirectory is not supported in browser');
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    await service.showMessage('Saved', 'warning');
    vi.unstubAllGlobals();
    expect(alert).toHaveBeenCalledWith('WARNING: Saved');
    expect(service).toMatchObject({ appPlatform: 'web', isAppDataSandbox: false, isMobile: false, isDesktopApp: false });
  });
});
