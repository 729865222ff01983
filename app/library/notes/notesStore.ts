// The notes page's state: the notebook list, the selected book's notes and
// the edits, deletions and openings made from them.
import { create } from 'zustand';
import { useAuthStore } from '@/core/auth';
import { getAppService, type AppSettings, type WebAppService } from '@/core/appService';
import type { BookNote, LibraryBook, ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { deleteNote, editNote, listBookNotes, listNotebooks } from '@/core/localFirst';
import { logger } from '@/core/logging';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { setCache } from '@/core/theme';
import {
  accountNotebooks,
  guestDeleteNote,
  guestEditNote,
  guestNotebooks,
  guestNoteRows,
  keepSelection,
  noteRowOf,
  openDecision,
  type NoteRow,
  type NotebookEntry,
} from './notebooks.ts';

export const TEMPORARY_BOOK_PROGRESS = 'temporary_book_progress';

type Service = Pick<WebAppService, 'loadBookConfig' | 'saveBookConfig' | 'saveLibraryBooks' | 'downloadBook'>;

export interface NotesState {
  notebooks: NotebookEntry[];
  selected: string | null;
  notes: NoteRow[];
  /** Rebuilds the list; keeps the selection while it is listed. */
  loadNotebooks(): Promise<void>;
  select(bookId: string | null): void;
  loadNotes(): Promise<void>;
  /** True once the edit is kept (signed in: the service's note call answered 0). */
  editNote(row: NoteRow, text: string): Promise<boolean>;
  /** True once the note is deleted. */
  deleteNote(row: NoteRow): Promise<boolean>;
  /** The reader key the note opens at its CFI, or null when it cannot be opened. */
  openNote(row: NoteRow): Promise<string | null>;
  reset(): void;
}

const isGuest = () => !useAuthStore.getState().summary?.accountId;
const library = () => useLibraryStore.getState().library as ShelfBook[];
const settings = () => useSettingsStore.getState().settings as AppSettings | null;
let serviceOf: () => Promise<Service> = () => getAppService() as Promise<Service>;

/** The local book service the page uses (the environment's, when there is one). */
export function setNotesService(get: () => Promise<Service>): void {
  serviceOf = get;
}

// The shelf entry and config that hold a guest's notes for a listed book.
function guestBook(bookId: string): ShelfBook | undefined {
  return library().find((b) => b.hash === bookId) ?? library().find((b) => !b.sourceBookId && b.bookId === bookId);
}

async function guestConfig(book: ShelfBook): Promise<{ booknotes?: BookNote[] } & Record<string, unknown>> {
  const current = settings();
  const service = await serviceOf();
  return (await service.loadBookConfig(book as LibraryBook, (current ?? {}) as AppSettings)) as never;
}

const message = (msgType: 'success' | 'error', content: string) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

let notesRequest = 0;

export const useNotesStore = create<NotesState>((set, get) => ({
  notebooks: [],
  selected: null,
  notes: [],
  async loadNotebooks() {
    let list: NotebookEntry[];
    if (isGuest()) list = guestNotebooks(library());
    else {
      const answer = await listNotebooks();
      list = accountNotebooks(answer.data ?? [], library());
    }
    const selected = keepSelection(list, get().selected);
    const changed = selected !== get().selected;
    set({ notebooks: list, selected });
    if (changed) await get().loadNotes();
  },
  select(bookId) {
    if (bookId === get().selected) return;
    set({ selected: bookId, notes: [] });
  },
  async loadNotes() {
    const request = ++notesRequest;
    const id = get().selected;
    if (!id) {
      set({ notes: [] });
      return;
    }
    let rows: NoteRow[];
    if (isGuest()) {
      const book = guestBook(id);
      rows = book ? guestNoteRows((await guestConfig(book)).booknotes) : [];
    } else {
      const answer = await listBookNotes(id);
      rows = (answer.data ?? []).map(noteRowOf).filter((r) => !!r.position);
    }
    if (request !== notesRequest || get().selected !== id) return;
    set({ notes: rows });
    if (rows.length === 0) await get().loadNotebooks();
  },
  async editNote(row, text) {
    const id = get().selected;
    if (!id) return false;
    if (isGuest()) {
      const book = guestBook(id);
      if (!book) return false;
      const config = await guestConfig(book);
      const booknotes = guestEditNote(config.booknotes ?? [], row.id, text, Date.now());
      if (!booknotes) return false;
      await (await serviceOf()).saveBookConfig(book as LibraryBook, { ...config, booknotes } as never);
    } else {
      const entry = get().notebooks.find((e) => e.bookId === id);
      const answer = await editNote({ id: row.id, cfi: row.position, text: row.originalText, note: text, bookId: entry?.bookId ?? id });
      if (Number(answer.code) !== 0) return false;
    }
    await get().loadNotes();
    return true;
  },
  async deleteNote(row) {
    const id = get().selected;
    if (!id) return false;
    if (isGuest()) {
      const book = guestBook(id);
      if (!book) return false;
      const config = await guestConfig(book);
      const result = guestDeleteNote(config.booknotes ?? [], book, row.id, Date.now());
      if (!result) return false;
      const service = await serviceOf();
      await service.saveBookConfig(book as LibraryBook, { ...config, booknotes: result.booknotes } as never);
      const shelf = library().map((b) => (b === book ? (result.book as ShelfBook) : b));
      useLibraryStore.getState().setLibrary(shelf);
      await service.saveLibraryBooks(shelf as LibraryBook[]);
      await get().loadNotebooks();
    } else {
      const answer = await deleteNote(row.id);
      if (Number(answer.code) !== 0) return false;
    }
    await get().loadNotes();
    return true;
  },
  async openNote(row) {
    const entry = get().notebooks.find((e) => e.bookId === get().selected);
    if (!entry) return null;
    const decision = openDecision(library(), entry);
    console.info('[note jump] target book', { bookId: entry.bookId, decision: decision.kind === 'open' ? decision.readerKey : decision.reason });
    if (decision.kind !== 'open') return null;
    const title = decision.target.title ?? '';
    if (decision.download) {
      try {
        await (await serviceOf()).downloadBook(decision.target as LibraryBook);
        message('success', translate('library_download_success', { title }));
      } catch (error) {
        logger.error('notes.download_failed', { error: error instanceof Error ? error.message : String(error) });
        message('error', translate('library_download_fail', { title }));
        return null;
      }
    }
    setCache(TEMPORARY_BOOK_PROGRESS, { [decision.readerKey]: row.position });
    return decision.readerKey;
  },
  reset: () => set({ notebooks: [], selected: null, notes: [] }),
}));
