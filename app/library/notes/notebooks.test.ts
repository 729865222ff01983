import { describe, expect, it } from 'vitest';
import type { BookNote, ShelfBook } from '@/core/db';
import {
  accountNotebooks,
  groupNoteRows,
  guestDeleteNote,
  guestEditNote,
  guestNotebooks,
  guestNoteRows,
  keepSelection,
  noteRowOf,
  openDecision,
  type NotebookEntry,
} from './notebooks.ts';

const book = (fields: Partial<ShelfBook>): ShelfBook => ({ localId: fields.hash ?? 'x', hash: 'h', noteCount: 0, highlightCount: 0, ...fields }) as ShelfBook;

const pdf = book({ hash: 'pdf-hash', bookId: 'b-pdf', format: 'PDF', title: 'Paper', highlightCount: 2 });
const derivedOfPdf = book({ hash: 'epub-hash', bookId: 'b-pdf', sourceBookId: 'b-pdf', format: 'EPUB', title: 'Paper' });
const epub = book({ hash: 'e-hash', bookId: 'b-epub', format: 'EPUB', noteCount: 1 });
const txt = book({ hash: 't-hash', bookId: 'b-txt', format: 'EPUB', sourceFileType: 'txt', noteCount: 1 });

describe('which books are listed, and deleted', () => {
  it('guest: not-deleted books with marks; derived books count even when deleted', () => {
    const hidden = { ...derivedOfPdf, deletedAt: 5, noteCount: 1 };
    const gone = book({ hash: 'gone', bookId: 'b-gone', deletedAt: 4, noteCount: 3 });
    const bare = book({ hash: 'bare', bookId: 'b-bare' });
    const list = guestNotebooks([pdf, hidden, gone, bare, epub]);
    expect(list.map((e) => [e.bookId, e.status, e.underlineCount, e.noteCount])).toEqual([
      // the source takes its derived book's real deletion
      ['b-pdf', 0, 2, 0],
      ['epub-hash', 0, 0, 1],
      ['b-epub', 1, 0, 1],
    ]);
  });

  it.each([
    ['a derived book kept off the shelf but not deleted', [pdf, { ...derivedOfPdf, status: 5 }], 1],
    ['a derived book really deleted', [pdf, { ...derivedOfPdf, deletedAt: 9 }], 0],
    ['a source deleted without a derived book', [{ ...epub, bookId: 'b-pdf', deletedAt: 3 }], 0],
  ] as const)('account: %s', (_name, library, status) => {
    const [entry] = accountNotebooks([{ bookId: 'b-pdf', noteCount: 1, underlineCount: 0, title: 'Paper' }], library as unknown as ShelfBook[]);
    expect(entry!.status).toBe(status);
  });

  it('account: a book this device does not hold keeps the service state', () => {
    const list = accountNotebooks([{ bookId: 'far', noteCount: 2, status: 0 }, { bookId: 'near', underlineCount: 1 }], []);
    expect(list.map((e) => [e.bookId, e.status, e.noteCount, e.underlineCount])).toEqual([
      ['far', 0, 2, 0],
      ['near', 1, 0, 1],
    ]);
  });

  it.each([
    ['keeps a listed selection', 'b', 'b'],
    ['falls back to the first', 'gone', 'a'],
    ['selects the first when none', null, 'a'],
  ] as const)('selection %s', (_name, selected, expected) => {
    const list = [{ bookId: 'a' }, { bookId: 'b' }] as NotebookEntry[];
    expect(keepSelection(list, selected)).toBe(expected);
  });
});

describe('note rows', () => {
  const note = (id: string, cfi: string | undefined, fields: Partial<BookNote> = {}): BookNote => ({ id, type: 'annotation', cfi, text: `t-${id}`, ...fields });

  it('a guest row is an annotation with a CFI that is not deleted; type 2 with a note', () => {
    const rows = guestNoteRows([
      note('a', 'epubcfi(/6/4!/4/2,/1:0,/1:5)', { note: 'mine', createdAt: 1, updatedAt: 2 }),
      note('b', undefined),
      note('c', 'epubcfi(/6/4!/4/4,/1:0,/1:5)', { deletedAt: 3 }),
      { id: 'd', type: 'bookmark', cfi: 'epubcfi(/6/4!/4/2)' },
      note('e', 'epubcfi(/6/4!/4/6,/1:0,/1:5)', { createdAt: 7 }),
    ]);
    expect(rows.map((r) => [r.id, r.type, r.updatedAt])).toEqual([
      ['a', 2, 2],
      ['e', 1, 7],
    ]);
    expect(noteRowOf({ id: 'x', position: 'p', originalText: 'o' })).toMatchObject({ position: 'p', originalText: 'o', type: 1 });
  });

  it('groups by spine step and sorts by CFI within a group', () => {
    const row = (id: string, position: string, chapter = '') => ({ ...noteRowOf({ id, cfi: position }), chapter });
    const groups = groupNoteRows([
      row('late', 'epubcfi(/6/8!/4/10,/1:0,/1:3)', 'Two'),
      row('second', 'epubcfi(/6/4!/4/20,/1:0,/1:3)'),
      row('first', 'epubcfi(/6/4!/4/2,/1:0,/1:3)', 'One'),
      row('early', 'epubcfi(/6/8!/4/2,/1:0,/1:3)'),
    ]);
    expect(groups.map((g) => [g.step, g.chapter, g.rows.map((r) => r.id)])).toEqual([
      [4, 'One', ['first', 'second']],
      [8, 'Two', ['early', 'late']],
    ]);
  });
});

describe('a guest editing and deleting', () => {
  const marks: BookNote[] = [
    { id: 'n1', type: 'annotation', cfi: 'c1', note: 'text' },
    { id: 'n1', type: 'annotation', cfi: 'c1', note: 'text' },
    { id: 'h1', type: 'annotation', cfi: 'c2' },
    { id: 'n1', type: 'bookmark', cfi: 'c1' },
  ];

  it.each([
    ['a note lowers noteCount and drops its duplicate', 'n1', { noteCount: 2, highlightCount: 1 }, { noteCount: 1, highlightCount: 1 }, 3],
    ['a highlight lowers highlightCount', 'h1', { noteCount: 2, highlightCount: 1 }, { noteCount: 2, highlightCount: 0 }, 4],
    ['counters never go below 0', 'h1', { noteCount: 0, highlightCount: 0 }, { noteCount: 0, highlightCount: 0 }, 4],
  ] as const)('%s', (_name, id, counts, expected, left) => {
    const result = guestDeleteNote(marks, counts, id, 100)!;
    expect(result.book).toEqual(expected);
    expect(result.booknotes).toHaveLength(left);
    expect(result.booknotes.filter((n) => n.id === id && n.type === 'annotation')).toEqual([expect.objectContaining({ deletedAt: 100 })]);
    expect(result.booknotes.find((n) => n.type === 'bookmark')?.deletedAt).toBeUndefined();
  });

  it('a missing or deleted note changes nothing', () => {
    expect(guestDeleteNote(marks, { noteCount: 1, highlightCount: 0 }, 'nope', 1)).toBeNull();
    expect(guestDeleteNote([{ id: 'x', type: 'annotation', cfi: 'c', deletedAt: 1 }], { noteCount: 1, highlightCount: 0 }, 'x', 2)).toBeNull();
  });

  it('the last highlight removed takes the book off the list', () => {
    const only = book({ hash: 'o', bookId: 'b-o', highlightCount: 1 });
    const result = guestDeleteNote([{ id: 'h', type: 'annotation', cfi: 'c' }], only, 'h', 1)!;
    expect(guestNotebooks([result.book])).toEqual([]);
  });

  it('an edit writes the note and updatedAt', () => {
    const edited = guestEditNote(marks, 'h1', 'new', 50)!;
    expect(edited.find((n) => n.id === 'h1')).toMatchObject({ note: 'new', updatedAt: 50 });
    expect(guestEditNote(marks, 'none', 'x', 1)).toBeNull();
  });
});

describe('which book a note opens', () => {
  const entry = (bookId: string, status: 0 | 1 = 1) => ({ bookId, status, noteCount: 1, underlineCount: 0 }) as NotebookEntry;

  it.each([
    ['an EPUB opens itself by its id', [epub], entry('b-epub'), { readerKey: 'b-epub', download: false }],
    ['a PDF opens its derived EPUB by hash', [pdf, derivedOfPdf], entry('b-pdf'), { readerKey: 'epub-hash', download: false }],
    ['the derived entry of a PDF opens the derived EPUB', [pdf, derivedOfPdf], entry('epub-hash'), { readerKey: 'epub-hash', download: false }],
    [
      'a derived EPUB found by the source epubBookId',
      [{ ...pdf, epubBookId: 'b-conv' }, { ...derivedOfPdf, bookId: 'b-conv', sourceBookId: 'b-x' }],
      entry('b-pdf'),
      { readerKey: 'epub-hash' },
    ],
    ['an uploaded, not downloaded target is downloaded first', [{ ...epub, uploadedAt: 1, downloadedAt: null }], entry('b-epub'), { download: true }],
  ] as const)('%s', (_name, library, selected, expected) => {
    expect(openDecision(library as unknown as ShelfBook[], selected)).toMatchObject({ kind: 'open', ...expected });
  });

  it.each([
    ['a PDF without a derived EPUB', [pdf], entry('b-pdf'), 'no-derived'],
    ['a text book without a derived EPUB', [txt], entry('b-txt'), 'no-derived'],
    ['a deleted book', [epub], entry('b-epub', 0), 'deleted'],
    ['a book not on the shelf', [], entry('b-epub'), 'no-book'],
  ] as const)('nothing opens for %s', (_name, library, selected, reason) => {
    expect(openDecision(library as unknown as ShelfBook[], selected)).toEqual({ kind: 'none', reason });
  });
});
