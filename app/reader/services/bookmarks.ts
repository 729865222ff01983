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

/** The page shown, as bookmark matching needs it. */
export interface PageInfo {
  /** PDF: the page number from 1. */
  pageNumber?: number;
  cfi?: string;
  startCfi?: string;
  endCfi?: string;
  text: string;
  chapterLabel?: string;
  /** Text books: the chapter of the chapter map the page is in. */
  chapterIndex?: number;
}

const inner = (cfi: string) => cfi.replace(/^epubcfi\(/, '').replace(/\)$/, '');

function cfiWithin(cfi: string, start: string | undefined, end: string | undefined): boolean {
  if (!start || !end) return false;
  try {
    const point = CFI.collapse(cfi);
    return CFI.compare(point, CFI.collapse(start)) >= 0 && CFI.compare(point, CFI.collapse(end, true)) <= 0;
  } catch {
    return false;
  }
}

function extendsPath(pageCfi: string | undefined, path: string): boolean {
  if (!pageCfi || !path) return false;
  const page = inner(pageCfi);
  return page.startsWith(path + '/') || page.startsWith(path + ':') || (path.endsWith('!') && page.startsWith(path));
}

/** The bookmark text's first line of at least 10 characters, else its first 60 characters. */
export function bookmarkProbe(text: string | undefined): { line: string | null; probe: string } {
  const value = (text ?? '').trim();
  const line = value.split(/\r?\n/).map((l) => l.trim()).find((l) => l.length >= 10) ?? null;
  return { line, probe: line ?? value.slice(0, 60) };
}

export function bookmarkMatchesPage(
  bookmark: BookNote,
  page: PageInfo,
  type: BookmarkListType,
  txtChapterMap?: readonly TxtChapterEntry[] | null,
): boolean {
  if (type === 'pdf') return typeof page.pageNumber === 'number' && bookmark.page === page.pageNumber - 1;
  if (bookmark.cfi && (cfiWithin(bookmark.cfi, page.startCfi, page.endCfi) || extendsPath(page.cfi, inner(bookmark.cfi)))) return true;
  if (bookmark.chapterCFIPath && extendsPath(page.cfi, bookmark.chapterCFIPath)) return true;
  const { line, probe } = bookmarkProbe(bookmark.text);
  if (type === 'txt' && typeof bookmark.charIndex === 'number') {
    const sameLabel = !!page.chapterLabel && !!bookmark.chapter && page.chapterLabel === bookmark.chapter;
    const at = txtChapterAt(bookmark.charIndex, txtChapterMap);
    const sameChapter = sameLabel || (!!at && at.chapterIndex === page.chapterIndex);
    if (sameChapter && line && page.text.includes(line)) return true;
  }
  if (bookmark.cfi && type !== 'txt') return false;
  return !!probe && page.text.includes(probe);
}

export function pageBookmarks(notes: readonly BookNote[] | null | undefined, page: PageInfo, type: BookmarkListType, map?: readonly TxtChapterEntry[] | null): BookNote[] {
  return listedBookmarks(notes, type).filter((b) => bookmarkMatchesPage(b, page, type, map));
}

const MIN_TEXT = 20;
const MAX_TEXT = 120;

/** The bookmark text of a page: its first text node's, or a following sibling's when that is too short. */
export function pageBookmarkText(range: Range | null | undefined): string {
  if (!range) return '';
  let node: Node | null = range.startContainer;
  if (node.nodeType !== Node.TEXT_NODE) {
    const doc = node.ownerDocument ?? (node as Document);
    const walker = doc.createTreeWalker(node, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.textContent?.trim() ? 1 : 3) });
    const child = node.childNodes[range.startOffset];
    if (child) walker.currentNode = child;
    node = child?.nodeType === Node.TEXT_NODE && child.textContent?.trim() ? child : walker.nextNode();
  }
  if (!node) return '';
  const own = (node.textContent ?? '').trim();
  if (own.length >= MIN_TEXT) return own.slice(0, MAX_TEXT);
  for (let sibling = node.parentElement?.nextElementSibling; sibling; sibling = sibling.nextElementSibling) {
    const text = (sibling.textContent ?? '').trim();
    if (text.length >= MIN_TEXT) return text.slice(0, MAX_TEXT);
  }
  return own.slice(0, MAX_TEXT);
}

/** Where the bookmark text lies in the decoded book, searched from the chapter's start. */
export function txtBookmarkOffset(decoded: string, text: string, chapterStart: number): { charIndex: number; length: number } | null {
  if (!text) return null;
  const at = decoded.indexOf(text, Math.max(0, chapterStart));
  return at < 0 ? null : { charIndex: at, length: text.length };
}

export interface ToggleResult {
  notes: BookNote[];
  /** The bookmarks whose records go to the service, with their operation. */
  records: { bookmark: BookNote; operation: 'CREATE' | 'DELETE' }[];
  bookmarked: boolean;
}

/** Adds the page's bookmark, or removes every bookmark matching the page. */
export function toggleBookmarkList(
  notes: readonly BookNote[],
  page: PageInfo,
  type: BookmarkListType,
  make: () => BookNote,
  now: number,
  map?: readonly TxtChapterEntry[] | null,
): ToggleResult {
  const matching = new Set(pageBookmarks(notes, page, type, map));
  if (matching.size > 0) {
    const removed: BookNote[] = [];
    const next = notes.map((n) => {
      if (!matching.has(n)) return n;
      const gone = { ...n, deletedAt: now, updatedAt: now };
      removed.push(gone);
      return gone;
    });
    return { notes: next, records: removed.map((bookmark) => ({ bookmark, operation: 'DELETE' })), bookmarked: false };
  }
  const fresh = make();
  const old = notes.find((n) => n.type === 'bookmark' && n.deletedAt && n.cfi === fresh.cfi && (n.bookType ?? 'epub') === type);
  if (old) {
    const restored = { ...old, deletedAt: null, updatedAt: now, text: fresh.text };
    return { notes: notes.map((n) => (n === old ? restored : n)), records: [{ bookmark: restored, operation: 'CREATE' }], bookmarked: true };
  }
  return { notes: [...notes, fresh], records: [{ bookmark: fresh, operation: 'CREATE' }], bookmarked: true };
}

/** Removes one bookmark of the list. */
export function removeBookmark(notes: readonly BookNote[], id: string, now: number): ToggleResult {
  const records: ToggleResult['records'] = [];
  const next = notes.map((n) => {
    if (n.id !== id || n.type !== 'bookmark') return n;
    const gone = { ...n, deletedAt: now, updatedAt: now };
    records.push({ bookmark: gone, operation: 'DELETE' });
    return gone;
  });
  return { notes: next, records, bookmarked: false };
}

/** The text a bookmark without a position is searched by: its first line of 10 characters, else its first 60 with line breaks as spaces. */
export function bookmarkSearchText(text: string | undefined): string {
  const { line } = bookmarkProbe(text);
  return line ?? (text ?? '').trim().replace(/\r?\n/g, ' ').slice(0, 60);
}

export type BookmarkTarget = { cfi: string } | { page: number };

/**
 * Where a list entry leads: its CFI, its chapter path, its page, else the
 * first hit of its text, in its text-book chapter when it has an offset
 * (a chapter's section is its index), in the whole book otherwise.
 */
export async function locateBookmark(
  note: BookNote,
  txtChapterMap: readonly TxtChapterEntry[] | null | undefined,
  search: (query: string, sectionIndex: number | undefined) => Promise<string | null>,
): Promise<BookmarkTarget | null> {
  if (note.cfi) return { cfi: note.cfi };
  if (note.chapterCFIPath) return { cfi: `epubcfi(${note.chapterCFIPath})` };
  if (typeof note.page === 'number') return { page: note.page };
  const query = bookmarkSearchText(note.text);
  if (!query) return null;
  let section: number | undefined;
  if (typeof note.charIndex === 'number') {
    section = txtChapterAt(note.charIndex, txtChapterMap)?.chapterIndex;
    if (section === undefined) return null;
  }
  const cfi = await search(query, section);
  return cfi ? { cfi } : null;
}
