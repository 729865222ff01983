// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { appEventBus, AppEvents, type GlobalMessage } from '@/core/events';
import { useLibraryStore } from '@/core/stores';
import { getCache } from '@/core/theme';
import type { NotebookEntry, NoteRow } from './notebooks.ts';
import { TEMPORARY_BOOK_PROGRESS, setNotesService, useNotesStore } from './notesStore.ts';

const pdf = { localId: 'p', hash: 'pdf-hash', bookId: 'b-pdf', format: 'PDF', title: 'Paper', noteCount: 1, highlightCount: 0 } as ShelfBook;
const derived = { localId: 'd', hash: 'epub-hash', bookId: 'b-pdf', sourceBookId: 'b-pdf', format: 'EPUB', title: 'Paper', uploadedAt: 5, downloadedAt: null, noteCount: 1, highlightCount: 0 } as unknown as ShelfBook;
const entry = { bookId: 'b-pdf', status: 1, noteCount: 1, underlineCount: 0 } as NotebookEntry;
const row = { id: 'n1', position: 'epubcfi(/6/4!/4/2,/1:0,/1:3)' } as NoteRow;

function setup(library: ShelfBook[], download: () => Promise<void>) {
  const messages: GlobalMessage[] = [];
  const listener = (e: { detail: GlobalMessage }) => void messages.push(e.detail);
  appEventBus.on(AppEvents.globalMessage, listener);
  const downloadBook = vi.fn(download);
  setNotesService(async () => ({ downloadBook }) as never);
  useLibraryStore.getState().setLibrary(library);
  useNotesStore.setState({ notebooks: [entry], selected: 'b-pdf', notes: [] });
  return { messages, downloadBook, done: () => appEventBus.off(AppEvents.globalMessage, listener) };
}

describe('opening a note of a PDF', () => {
  afterEach(() => localStorage.clear());

  it('downloads the derived EPUB first, then opens it at the CFI', async () => {
    const t = setup([pdf, derived], async () => {});
    expect(await useNotesStore.getState().openNote(row)).toBe('epub-hash');
    expect(t.downloadBook).toHaveBeenCalledWith(derived);
    expect(t.messages).toEqual([{ msgType: 'success', content: 'Book downloaded: Paper' }]);
    expect(getCache(TEMPORARY_BOOK_PROGRESS)).toEqual({ 'epub-hash': row.position });
    t.done();
  });

  it('a failed download says so and opens nothing', async () => {
    const t = setup([pdf, derived], async () => {
      throw new Error('503');
    });
    expect(await useNotesStore.getState().openNote(row)).toBeNull();
    expect(t.messages).toEqual([{ msgType: 'error', content: 'Failed to download: Paper' }]);
    expect(getCache(TEMPORARY_BOOK_PROGRESS)).toBeNull();
    t.done();
  });

  it('without a derived EPUB nothing opens', async () => {
    const t = setup([pdf], async () => {});
    expect(await useNotesStore.getState().openNote(row)).toBeNull();
    expect(t.downloadBook).not.toHaveBeenCalled();
    expect(getCache(TEMPORARY_BOOK_PROGRESS)).toBeNull();
    t.done();
  });
});
