// The side panel's bookmark list: a book's live bookmarks of its own list
// type, grouped by chapter and in reading order.
import type { BookNote, LibraryBook } from '@/core/db';
import * as CFI from '@/reader-engine/epubcfi';
import type { TxtChapterEntry } from '@/reader-engine/book';

export type BookmarkListType = 'epub' | 'pdf' | 'txt';

export function bookmarkListType(book: Pick<LibraryBook, 'format' | 'sourceFileType'>): BookmarkListType {
  if (book.sourceFileType?.toLowerCase() === 'txt' || book.format?.toLowerCase() === 'txt') return 'txt';
  return book.format?.toLowerCase() === 'pdf' ? 'pdf' : 'epub';
}

export function listedBookmarks(notes: readonly BookNote[] | null | undefined, type: BookmarkListType): BookNote[] {
  return (notes ?? []).filter((n) => n.type === 'bookmark' && !n.deletedAt && (n.bookType ?? 'epub') === type);
}

export interface ChapterRef {
  id: number;
  label: string;
  href: string;
}

export interface BookmarkGroup {
  chapter: ChapterRef | null;
  items: BookNote[];
}

/** The text book's chapter holding a character offset, and the offset within it. */
export function txtChapterAt(offset: number, map: readonly TxtChapterEntry[] | null | undefined): { chapterIndex: number; within: number } | null {
  let found: TxtChapterEntry | null = null;
  for (const entry of map ?? []) if (entry.charOffset <= offset && (!found || entry.charOffset > found.charOffset)) found = entry;
  return found ? { chapterIndex: found.chapterIndex, within: offset - found.charOffset } : null;
}

function compareCfi(a: string, b: string): number {
  try {
    return CFI.compare(a, b);
  } catch {
    return a < b ? -1 : a > b ? 1 : 0;
  }
}

export interface BookmarkOrder {
  type: BookmarkListType;
  txtChapterMap?: readonly TxtChapterEntry[] | null;
}

function txtKey(note: BookNote, map: readonly TxtChapterEntry[] | null | undefined): number | null {
  if (typeof note.charIndex !== 'number') return null;
  const at = txtChapterAt(note.charIndex, map);
  return at ? (at.chapterIndex + 1) * 2 * 10 ** 12 + at.within : null;
}

// Paths are compared step by step: a key folded from the steps overflows at five.
export function compareBookmarks(a: BookNote, b: BookNote, order: BookmarkOrder): number {
  if (order.type === 'pdf' && typeof a.page === 'number' && typeof b.page === 'number') return a.page - b.page;
  if (order.type === 'txt') {
    const ka = txtKey(a, order.txtChapterMap);
    const kb = txtKey(b, order.txtChapterMap);
    if (ka !== null && kb !== null) return ka - kb;
  }
  if (a.cfi && b.cfi) return compareCfi(a.cfi, b.cfi);
  return (a.createdAt ?? 0) - (b.createdAt ?? 0);
}

export function groupBookmarks(
  notes: readonly BookNote[],
  chapterOf: (note: BookNote) => ChapterRef | null,
  order: BookmarkOrder,
): BookmarkGroup[] {
  const groups = new Map<number, BookmarkGroup>();
  for (const note of notes) {
    const chapter = chapterOf(note);
    const id = chapter?.id ?? Number.MAX_SAFE_INTEGER;
    const group = groups.get(id) ?? { chapter, items: [] };
    group.items.push(note);
    groups.set(id, group);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, group]) => ({ ...group, items: group.items.sort((x, y) => compareBookmarks(x, y, order)) }));
}
