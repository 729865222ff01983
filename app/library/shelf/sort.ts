// The shelf's sort orders: pinned items first, then by the chosen key, with
// the order reversing only the key.
import type { ShelfBook } from '@/core/db';
import type { ShelfGroup } from '@/core/stores';
import { isGroupItem, type ShelfItem } from './items.ts';

export type ShelfSort = 'Date Added' | 'Date Updated' | 'Last Read' | 'Alphabetical' | 'Progress';
export type SortOrder = 'new' | 'old';
export const SHELF_SORTS: readonly ShelfSort[] = ['Date Added', 'Date Updated', 'Last Read', 'Alphabetical', 'Progress'];

/** A sort-key time: numbers as they are, texts as dates; anything else none. */
export function toTimestamp(value: unknown): number | null {
  if (value === null || value === undefined || value === '') return null;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

type ProgressOf = Pick<ShelfBook, 'fraction' | 'lastReadAt'> & { progress?: unknown };

/** The whole reading percent, or null when there is nothing to show. */
export function readingProgressPercent(book: ProgressOf): number | null {
  const fraction = book.fraction;
  // An unread book's fraction 0 falls through, so it does not read as 1%.
  if (typeof fraction === 'number' && Number.isFinite(fraction) && fraction > 0) return Math.floor(Math.max(1, fraction * 100));
  if (book.lastReadAt) return 1;
  const progress = book.progress;
  if (!Array.isArray(progress)) return null;
  const [current, total] = progress as unknown[];
  if (typeof total !== 'number' || !total) return null;
  if (total === 1) return 100;
  return Math.round((Number(current) / total) * 100);
}

/** The percent label of a card: nothing for none or 0. */
export function readingProgressLabel(book: ProgressOf): string {
  const percent = readingProgressPercent(book);
  return percent ? `${percent}%` : '';
}

const CJK = /[\u4e00-\u9fff]/;
const LATIN = /[a-z]/;
const titleKeys = new Map<string, string>();

type Pinyin = (typeof import('pinyin-pro'))['pinyin'];
let pinyin: Pinyin | null = null;
let pinyinMissing = false;
let pinyinLoading: Promise<void> | null = null;

// The pinyin table is a fifth of a megabyte: it loads when Chinese titles
// are to be sorted, not with the shelf. Without it they sort by their text.
export function loadPinyin(): Promise<void> {
  return (pinyinLoading ??= import('pinyin-pro').then(
    (module) => void (pinyin = module.pinyin),
    () => void (pinyinMissing = true),
  ));
}

/** Whether sorting these items this way waits for the pinyin table. */
export function waitsForPinyin(items: readonly ShelfItem[], sort: ShelfSort): boolean {
  return sort === 'Alphabetical' && !pinyin && !pinyinMissing && items.some((item) => CJK.test(item.title ?? ''));
}

/** The title's alphabetical key: digits first, letters and Chinese (by pinyin) next, the rest last. */
export function alphabeticalSortKey(title: string | undefined): string {
  const text = (title ?? '').trim().toLowerCase();
  if (!text) return '';
  const cached = titleKeys.get(text);
  if (cached !== undefined) return cached;
  let key: string;
  if (/^\d/.test(text)) key = `0_${text}`;
  else if (CJK.test(text)) {
    if (!pinyin) return `1_${text}`;
    key = `1_${pinyin(text, { toneType: 'none', type: 'array' }).join('')}`;
  }
  else if (LATIN.test(text)) key = `1_${text}`;
  else key = `2_${text}`;
  titleKeys.set(text, key);
  return key;
}

/** Forgets the computed title keys (the benchmark measures their first computation). */
export function clearTitleKeys(): void {
  titleKeys.clear();
}

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

const DATE_FIELDS: Partial<Record<ShelfSort, 'createdAt' | 'updatedAt' | 'lastReadAt'>> = {
  'Date Added': 'createdAt',
  'Date Updated': 'updatedAt',
  'Last Read': 'lastReadAt',
};

const groupCreated = (group: ShelfGroup): number => toTimestamp(group.createdAt ?? group.createAt) ?? 0;

function extreme(values: number[], order: SortOrder): number {
  return order === 'old' ? Math.min(...values) : Math.max(...values);
}

interface Keyed {
  item: ShelfItem;
  empty: boolean;
  pinned: boolean;
  pinTime: number;
  key: number | string;
  second: number;
}

function keyOf(item: ShelfItem, sort: ShelfSort, order: SortOrder): Keyed {
  const group = isGroupItem(item) ? item : null;
  const base = {
    item,
    empty: !!group && group.books.length === 0,
    pinned: !!item.pinned,
    pinTime: Number(item.pinTime) || 0,
    second: 0,
  };
  const field = DATE_FIELDS[sort];
  if (field) {
    if (!group) return { ...base, key: toTimestamp(item[field as keyof ShelfItem]) ?? 0 };
    if (group.books.length === 0) {
      const own = field === 'updatedAt' ? toTimestamp(group.updatedAt) ?? 0 : groupCreated(group);
      return { ...base, key: own };
    }
    return { ...base, key: extreme(group.books.map((b) => toTimestamp(b[field]) ?? 0), order) };
  }
  if (sort === 'Alphabetical') return { ...base, key: alphabeticalSortKey(item.title) };
  if (sort === 'Progress') {
    if (!group) return { ...base, key: readingProgressPercent(item as ShelfBook) ?? 0, second: toTimestamp(item.createdAt) ?? 0 };
    const books = group.books;
    if (books.length === 0) return { ...base, key: 0 };
    return {
      ...base,
      key: Math.max(...books.map((b) => readingProgressPercent(b) ?? 0)),
      second: Math.max(...books.map((b) => toTimestamp(b.createdAt) ?? 0)),
    };
  }
  return { ...base, key: group ? 0 : toTimestamp((item as ShelfBook).uploadedAt) ?? 0 };
}

export function sortShelfItems(items: readonly ShelfItem[], sort: ShelfSort, order: SortOrder): ShelfItem[] {
  const emptyLast = sort === 'Alphabetical' || sort === 'Progress' || !DATE_FIELDS[sort];
  const direction = order === 'old' ? -1 : 1;
  const keyed = items.map((item) => keyOf(item, sort, order));
  keyed.sort((a, b) => {
    if (emptyLast && a.empty !== b.empty) return a.empty ? 1 : -1;
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    if (a.pinned && a.pinTime !== b.pinTime) return b.pinTime - a.pinTime;
    let by: number;
    if (sort === 'Alphabetical') by = collator.compare(String(a.key), String(b.key));
    else {
      by = Number(b.key) - Number(a.key);
      if (by === 0 && sort === 'Progress') by = b.second - a.second;
    }
    return by * direction;
  });
  return keyed.map((entry) => entry.item);
}
