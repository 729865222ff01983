// The notes page's decisions: which books are listed and whether they count
// as deleted, a book's note rows in reading order, a guest's edits and
// deletions, and which book a note opens.
import type { BookNote, ShelfBook } from '@/core/db';
import { groupByChapter } from '@/app/reader/services/noteGroups.ts';

export interface NotebookEntry extends Partial<ShelfBook> {
  /** The key of the book on this page: a derived book's hash, else its id, else its hash. */
  bookId: string;
  underlineCount: number;
  noteCount: number;
  /** 1, or 0 when the book is deleted. */
  status: 0 | 1;
}

export interface NoteRow {
  id: string;
  note: string;
  originalText: string;
  type: 1 | 2;
  position: string;
  chapter: string;
  updatedAt: number;
  createdAt: number;
}

const isDerived = (book: Partial<ShelfBook>) => !!book.sourceBookId;

/** A derived book's hash, else its id, else its hash. */
export const readerKeyOf = (book: Partial<ShelfBook>): string =>
  String((isDerived(book) ? book.hash : (book.bookId ?? book.hash)) ?? '');

/** The EPUB the service made from a source book. */
export function derivedEpubOf(library: readonly ShelfBook[], source: Partial<ShelfBook>): ShelfBook | undefined {
  const ids = [source.bookId, source.epubBookId].filter((id): id is string => !!id);
  if (ids.length === 0) return undefined;
  return library.find((b) => isDerived(b) && (ids.includes(b.bookId ?? '') || ids.includes(b.sourceBookId ?? '')));
}

/** The source a derived book was made from. */
export function sourceOf(library: readonly ShelfBook[], book: Partial<ShelfBook>): ShelfBook | undefined {
  if (!isDerived(book)) return undefined;
  return (
    library.find((b) => !isDerived(b) && !!b.bookId && (b.bookId === book.sourceBookId || b.bookId === book.bookId)) ??
    library.find((b) => !isDerived(b) && !!book.bookId && b.epubBookId === book.bookId)
  );
}

// Derived books are kept off the shelf without being deleted; only a real
// deletion (`deletedAt`) counts here.
export function isDeleted(library: readonly ShelfBook[], book: Partial<ShelfBook>): boolean {
  if (!isDerived(book)) {
    const derived = derivedEpubOf(library, book);
    if (derived) return !!derived.deletedAt;
  }
  return !!book.deletedAt;
}

const count = (value: unknown) => Math.max(0, Number(value) || 0);

function entryOf(library: readonly ShelfBook[], book: Partial<ShelfBook>, underlines: unknown, notes: unknown): NotebookEntry {
  return {
    ...book,
    bookId: readerKeyOf(book),
    underlineCount: count(underlines),
    noteCount: count(notes),
    status: isDeleted(library, book) ? 0 : 1,
  };
}

/** A guest's list: shelf books with highlights or notes that are not deleted (derived ones count even when deleted). */
export function guestNotebooks(library: readonly ShelfBook[]): NotebookEntry[] {
  return library
    .filter((b) => (!b.deletedAt || isDerived(b)) && (count(b.noteCount) > 0 || count(b.highlightCount) > 0))
    .map((b) => entryOf(library, b, b.highlightCount, b.noteCount));
}

/** An account's list from the local-first notebooks, its deleted state taken from the shelf. */
export function accountNotebooks(entries: readonly Record<string, unknown>[], library: readonly ShelfBook[]): NotebookEntry[] {
  return entries.map((entry) => {
    const id = entry.bookId ? String(entry.bookId) : '';
    const shelf = id ? library.find((b) => !isDerived(b) && b.bookId === id) : undefined;
    const book: Partial<ShelfBook> = { ...entry, ...(shelf ?? {}) } as Partial<ShelfBook>;
    const listed = entryOf(library, book, entry.underlineCount, entry.noteCount);
    // a book this device does not hold keeps the service's state
    if (!shelf) listed.status = Number(entry.status) === 0 ? 0 : 1;
    return listed;
  });
}

/** The first entry unless the selected one is still listed. */
export function keepSelection(list: readonly NotebookEntry[], selected: string | null): string | null {
  if (selected && list.some((e) => e.bookId === selected)) return selected;
  return list[0]?.bookId ?? null;
}

export function noteRowOf(note: Partial<BookNote> & { position?: string; originalText?: string }): NoteRow {
  return {
    id: String(note.id ?? ''),
    note: note.note ?? '',
    originalText: note.originalText ?? note.text ?? '',
    type: note.note ? 2 : 1,
    position: note.position ?? note.cfi ?? '',
    chapter: note.chapter ?? '',
    updatedAt: Number(note.updatedAt ?? note.createdAt ?? 0),
    createdAt: Number(note.createdAt ?? 0),
  };
}

/** A guest's rows: the config's annotations that have a CFI and are not deleted. */
export function guestNoteRows(booknotes: readonly BookNote[] | undefined): NoteRow[] {
  return (booknotes ?? []).filter((n) => n.type === 'annotation' && !!n.cfi && !n.deletedAt).map(noteRowOf);
}

export interface NoteGroup {
  step: number;
  chapter: string;
  rows: NoteRow[];
}

/** Rows grouped by the spine step of their CFI, in CFI order. */
export function groupNoteRows(rows: readonly NoteRow[]): NoteGroup[] {
  return groupByChapter(rows, (r) => r.position, (r) => r.chapter).map(({ step, chapter, items }) => ({ step, chapter, rows: items }));
}

const sameEntry = (a: BookNote, b: BookNote) => a.id === b.id && a.type === b.type && a.cfi === b.cfi;

/**
 * A guest's deletion: the entry marked deleted, duplicates of it dropped and
 * the book's counter lowered, never below 0. Null when the note is not there.
 */
export function guestDeleteNote<B extends Pick<ShelfBook, 'noteCount' | 'highlightCount'>>(
  booknotes: readonly BookNote[],
  book: B,
  noteId: string,
  now: number,
): { booknotes: BookNote[]; book: B } | null {
  const target = booknotes.find((n) => n.id === noteId && n.type === 'annotation' && !n.deletedAt);
  if (!target) return null;
  const next: BookNote[] = [];
  let kept = false;
  for (const note of booknotes) {
    if (!sameEntry(note, target)) next.push(note);
    else if (!kept) {
      next.push({ ...note, deletedAt: now });
      kept = true;
    }
  }
  const field = target.note ? 'noteCount' : 'highlightCount';
  return { booknotes: next, book: { ...book, [field]: Math.max(0, (Number(book[field]) || 0) - 1) } };
}

/** A guest's edit: the note text and `updatedAt` of the entry. */
export function guestEditNote(booknotes: readonly BookNote[], noteId: string, text: string, now: number): BookNote[] | null {
  if (!booknotes.some((n) => n.id === noteId && !n.deletedAt)) return null;
  return booknotes.map((n) => (n.id === noteId && !n.deletedAt ? { ...n, note: text, updatedAt: now } : n));
}

export type OpenDecision =
  | { kind: 'open'; target: ShelfBook; readerKey: string; download: boolean }
  | { kind: 'none'; reason: 'deleted' | 'no-book' | 'no-derived' };

const needsDerived = (book: Partial<ShelfBook>) => {
  const type = String(book.sourceFileType || book.format || '').toLowerCase();
  return type === 'pdf' || type === 'txt';
};

/** Which book a note of the selected entry opens, and whether it must be downloaded first. */
export function openDecision(library: readonly ShelfBook[], entry: NotebookEntry): OpenDecision {
  if (entry.status === 0) return { kind: 'none', reason: 'deleted' };
  const selected = library.find((b) => b.hash === entry.bookId) ?? library.find((b) => !isDerived(b) && b.bookId === entry.bookId);
  if (!selected) return { kind: 'none', reason: 'no-book' };
  const source = sourceOf(library, selected) ?? selected;
  let target: ShelfBook = source;
  if (needsDerived(source)) {
    const derived = derivedEpubOf(library, source);
    if (!derived) return { kind: 'none', reason: 'no-derived' };
    target = derived;
  }
  return { kind: 'open', target, readerKey: readerKeyOf(target), download: !!target.uploadedAt && !target.downloadedAt };
}
