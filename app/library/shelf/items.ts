// What the shelf grid shows: one entry per book, groups with their books,
// narrowed by the search text and the type filter.
import { isSampleBook, type ShelfBook } from '@/core/db';
import { bookFormatLabel, isBookVisible, isConversionFailed, needsServerConversion, type ShelfGroup } from '@/core/stores';

export type ShelfType = 'All Files' | 'PDF' | 'EPUB' | 'TXT' | 'Groups' | 'Web Page';
export const SHELF_TYPES: readonly ShelfType[] = ['All Files', 'PDF', 'EPUB', 'TXT', 'Groups', 'Web Page'];

export type ShelfItem = ShelfBook | ShelfGroup;

export const isGroupItem = (item: ShelfItem): item is ShelfGroup => (item as ShelfGroup).type === 'group';

/** The key of a grid item; a book's is also the key the reader opens it by. */
export function shelfItemKey(item: ShelfItem | Pick<ShelfBook, 'sourceBookId' | 'bookId' | 'hash'>): string {
  if ((item as ShelfGroup).type === 'group') return (item as ShelfGroup).groupId;
  const book = item as ShelfBook;
  return book.sourceBookId ? book.hash : (book.bookId ?? book.hash);
}

/** The key one download or open of a book runs under. */
export function bookTransferKey(book: Pick<ShelfBook, 'sourceBookId' | 'bookId' | 'hash'>): string {
  return book.sourceBookId ? `hash:${book.hash}` : `book:${book.bookId ?? book.hash}`;
}

/** The shelf's current copy of a book a dialog was opened on: a derived one by hash, else by id among non-derived books, else by hash. */
export function currentShelfCopy(library: readonly ShelfBook[], book: ShelfBook): ShelfBook {
  const found = book.sourceBookId
    ? library.find((b) => b.hash === book.hash)
    : ((book.bookId ? library.find((b) => !b.sourceBookId && b.bookId === book.bookId) : undefined) ?? library.find((b) => b.hash === book.hash));
  return found ?? book;
}

function kept(book: ShelfBook, guest: boolean): boolean {
  if (isSampleBook(book)) return false;
  if (!guest && !book.bookId) return false;
  if (!isBookVisible(book)) return false;
  if (book.needTransform && !needsServerConversion(book) && !isConversionFailed(book)) return false;
  return true;
}

/** The books the shelf may show, one per item key, in library order. */
export function shelfBooks(library: readonly ShelfBook[], guest: boolean): ShelfBook[] {
  const seen = new Set<string>();
  const books: ShelfBook[] = [];
  for (const book of library) {
    if (!kept(book, guest)) continue;
    const key = shelfItemKey(book);
    if (seen.has(key)) continue;
    seen.add(key);
    books.push(book);
  }
  return books;
}

const groupKey = (id: unknown): string => (id === null || id === undefined ? '' : String(id));

/** Each group with the shown books that belong to it. */
export function groupsWithBooks(groups: readonly ShelfGroup[], books: readonly ShelfBook[]): ShelfGroup[] {
  const byGroup = new Map<string, ShelfBook[]>();
  for (const book of books) {
    const id = groupKey(book.groupId);
    if (!id) continue;
    const list = byGroup.get(id);
    if (list) list.push(book);
    else byGroup.set(id, [book]);
  }
  return groups.map((group) => ({ ...group, books: byGroup.get(group.groupId) ?? [] }));
}

export interface BuildInput {
  books: readonly ShelfBook[];
  groups: readonly ShelfGroup[];
  selectedGroupId: string;
  searchValue: string;
}

export interface BuiltShelf {
  items: ShelfItem[];
  searching: boolean;
}

/** The grid before the type filter: a group's books, or groups then loose books; or the search's hits. */
export function buildShelfItems({ books, groups, selectedGroupId, searchValue }: BuildInput): BuiltShelf {
  const search = searchValue.trim().toLowerCase();
  const inSelected = (book: ShelfBook) => groupKey(book.groupId) === selectedGroupId;
  if (search) {
    const scope = selectedGroupId ? books.filter(inSelected) : books;
    const hits = scope.filter(
      (book) => (book.title ?? '').toLowerCase().includes(search) || (book.author ?? '').toLowerCase().includes(search),
    );
    return { items: hits, searching: true };
  }
  if (selectedGroupId) return { items: books.filter(inSelected), searching: false };
  const seenGroups = new Set<string>();
  const shown: ShelfGroup[] = [];
  for (const group of groups) {
    if (seenGroups.has(group.groupId)) continue;
    seenGroups.add(group.groupId);
    shown.push(group);
  }
  const inside = new Set<ShelfBook>(shown.flatMap((group) => group.books));
  const loose = books.filter((book) => !seenGroups.has(groupKey(book.groupId)) && !inside.has(book));
  return { items: [...shown, ...loose], searching: false };
}

function matchesType(book: ShelfBook, type: ShelfType): boolean {
  const label = bookFormatLabel(book);
  const web = !!book.icon;
  switch (type) {
    case 'PDF':
      return label === 'PDF';
    case 'EPUB':
      return !web && ['EPUB', 'MOBI', 'AZW', 'AZW3'].includes(label);
    case 'TXT':
      return !web && label === 'TXT';
    case 'Web Page':
      return web;
    default:
      return true;
  }
}

export function filterShelfItems(items: readonly ShelfItem[], type: ShelfType): ShelfItem[] {
  if (type === 'All Files') return [...items];
  if (type === 'Groups') return items.filter(isGroupItem);
  const result: ShelfItem[] = [];
  for (const item of items) {
    if (!isGroupItem(item)) {
      if (matchesType(item, type)) result.push(item);
      continue;
    }
    const books = item.books.filter((book) => matchesType(book, type));
    if (books.length > 0) result.push({ ...item, books });
  }
  return result;
}

export const isFilterActive = (searchValue: string, type: ShelfType): boolean => !!searchValue.trim() || type !== 'All Files';
