import { describe, expect, it } from 'vitest';
import type { ShelfBook } from '@/core/db';
import type { ShelfGroup } from '@/core/stores';
import { renderedRows, shelfGridMetrics } from './gridMetrics.ts';
import { buildShelfItems, filterShelfItems, shelfBooks, shelfItemKey, type ShelfItem } from './items.ts';
import { limitBookName, pinTimes, shortTitle } from './names.ts';
import { addToHistory } from './searchHistory.ts';
import { alphabeticalSortKey, loadPinyin, readingProgressLabel, sortShelfItems, toTimestamp, waitsForPinyin } from './sort.ts';

let n = 0;
const book = (fields: Partial<ShelfBook>): ShelfBook =>
  ({ localId: `l${++n}`, hash: `h${n}`, bookId: `b${n}`, noteCount: 0, highlightCount: 0, format: 'EPUB', ...fields }) as ShelfBook;
const group = (groupId: string, books: ShelfBook[], fields: Partial<ShelfGroup> = {}): ShelfGroup => ({
  type: 'group',
  title: groupId,
  groupId,
  createAt: 0,
  updatedAt: 0,
  coverUrl: null,
  books,
  ...fields,
});
const titles = (items: ShelfItem[]) => items.map((item) => item.title);

describe('title keys and sorting', () => {
  const shelf = [
    book({ title: '★ ☆' }),
    book({ title: '北京' }),
    book({ title: 'banana' }),
    book({ title: '2 cities' }),
    book({ title: 'Cherry' }),
  ];

  it('puts digits first, letters and pinyin next, the rest last; Chinese titles wait for the pinyin table', async () => {
    expect(waitsForPinyin(shelf, 'Alphabetical')).toBe(true);
    expect(waitsForPinyin(shelf, 'Date Added')).toBe(false);
    await loadPinyin();
    expect(waitsForPinyin(shelf, 'Alphabetical')).toBe(false);
    expect(titles(sortShelfItems(shelf, 'Alphabetical', 'new'))).toEqual(['2 cities', 'banana', '北京', 'Cherry', '★ ☆']);
    expect(alphabeticalSortKey('北京')).toBe('1_beijing');
    expect(alphabeticalSortKey('  ')).toBe('');
  });

  it('reverses with "old" but keeps the pinned first, the later pin before the earlier', () => {
    const pinned = [book({ title: 'zeta', pinned: true, pinTime: 5 }), book({ title: 'alpha', pinned: true, pinTime: 9 }), ...shelf];
    for (const sort of ['Alphabetical', 'Date Added', 'Progress'] as const) {
      for (const order of ['new', 'old'] as const) expect(titles(sortShelfItems(pinned, sort, order)).slice(0, 2)).toEqual(['alpha', 'zeta']);
    }
    expect(titles(sortShelfItems(pinned, 'Alphabetical', 'old')).slice(2)).toEqual(['★ ☆', 'Cherry', '北京', 'banana', '2 cities']);
  });

  it('puts an empty group last for "Progress" in both orders', () => {
    const items = [group('empty', []), book({ title: 'read', fraction: 0.5 }), book({ title: 'unread' })];
    expect(titles(sortShelfItems(items, 'Progress', 'new'))).toEqual(['read', 'unread', 'empty']);
    expect(titles(sortShelfItems(items, 'Progress', 'old'))).toEqual(['unread', 'read', 'empty']);
  });

  it('sorts dates by a group’s newest book, its own time when empty', () => {
    const items = [
      book({ title: 'b10', updatedAt: 10 }),
      group('g', [book({ updatedAt: 30 }), book({ updatedAt: 5 })]),
      group('e', [], { updatedAt: 20 }),
    ];
    expect(titles(sortShelfItems(items, 'Date Updated', 'new'))).toEqual(['g', 'e', 'b10']);
    // "old" takes a group's oldest book
    expect(titles(sortShelfItems(items, 'Date Updated', 'old'))).toEqual(['g', 'b10', 'e']);
  });

  it.each([
    [null, null],
    ['', null],
    [12, 12],
    [Number.NaN, null],
    ['2020-01-01T00:00:00Z', 1577836800000],
    ['soon', null],
    [{}, null],
  ])('toTimestamp(%s) is %s', (value, expected) => expect(toTimestamp(value)).toBe(expected));
});

describe('type filter and building', () => {
  const pdf = book({ title: 'p', format: 'PDF', groupId: 'g' });
  const epub = book({ title: 'e', format: 'EPUB', groupId: 'g' });
  const loose = book({ title: 'loose', format: 'PDF' });
  const web = book({ title: 'web', format: 'EPUB', icon: 'x.png' });
  const g = group('g', [pdf, epub]);
  const other = group('o', [book({ format: 'TXT', groupId: 'o' })]);

  it('"Groups" keeps only groups, whole; "PDF" keeps groups with only their PDFs', () => {
    const items = [g, other, loose, web];
    expect(filterShelfItems(items, 'Groups')).toEqual([g, other]);
    const pdfs = filterShelfItems(items, 'PDF');
    expect(titles(pdfs)).toEqual(['g', 'loose']);
    expect((pdfs[0] as ShelfGroup).books).toEqual([pdf]);
    expect(titles(filterShelfItems(items, 'EPUB'))).toEqual(['g']);
    expect(titles(filterShelfItems(items, 'Web Page'))).toEqual(['web']);
  });

  it('shows groups then loose books, and searches books only', () => {
    const books = [pdf, epub, loose];
    expect(titles(buildShelfItems({ books, groups: [g], selectedGroupId: '', searchValue: '' }).items)).toEqual(['g', 'loose']);
    expect(titles(buildShelfItems({ books, groups: [g], selectedGroupId: 'g', searchValue: '' }).items)).toEqual(['p', 'e']);
    expect(buildShelfItems({ books, groups: [g], selectedGroupId: '', searchValue: ' LOO ' })).toEqual({ items: [loose], searching: true });
  });

  it('hides samples, deleted books, duplicates and, for an account, books without an id', () => {
    const noId = book({ title: 'local', bookId: undefined });
    const library = [noId, book({ title: 'gone', deletedAt: 1 }), book({ title: 'hidden', status: 5 }), epub, { ...epub, localId: 'copy' }];
    expect(titles(shelfBooks(library, false))).toEqual(['e']);
    expect(titles(shelfBooks(library, true))).toEqual(['local', 'e']);
    expect(shelfItemKey(book({ sourceBookId: 'src', hash: 'dh', bookId: 'src' }))).toBe('dh');
  });
});

describe('grid metrics', () => {
  it('fits 6 columns of about 143.3 into 1000', () => {
    const m = shelfGridMetrics(1000);
    expect(m.columns).toBe(6);
    expect(m.itemWidth).toBeCloseTo(143.33, 2);
    expect(m.itemHeight).toBeCloseTo((143.33 - 32) * 1.5 + 85, 1);
    expect(shelfGridMetrics(0).columns).toBe(1);
  });

  it('draws the rows near the viewport, at least one', () => {
    expect(renderedRows(100, 319, 3190, 800)).toEqual({ start: 7, end: 16, paddingTop: 7 * 319, paddingBottom: 84 * 319 + 80 });
    expect(renderedRows(3, 319, 99_999, 800)).toMatchObject({ start: 2, end: 3 });
  });
});

describe('small rules', () => {
  it.each([
    [{ fraction: 0 }, ''],
    [{ fraction: 0.004 }, '1%'],
    [{ fraction: 0.456 }, '45%'],
    [{ fraction: 0, lastReadAt: 5 }, '1%'],
    [{ progress: [3, 1] }, '100%'],
    [{ progress: [1, 3] }, '33%'],
    [{ progress: [1, 0] }, ''],
  ])('percent of %o is "%s"', (fields, label) => expect(readingProgressLabel(fields as ShelfBook)).toBe(label));

  it('gives the first pinned item the largest time and unpins with 0', () => {
    expect(pinTimes(3, true, 1000)).toEqual([1003, 1002, 1001]);
    expect(pinTimes(2, false, 1000)).toEqual([0, 0]);
  });

  it('keeps 25 Latin letters and cuts 21 ideographs to 20', () => {
    expect(limitBookName(' abcdefghijklmnopqrstuvwxy ')).toBe('abcdefghijklmnopqrstuvwxy');
    expect([...limitBookName('书'.repeat(21))].length).toBe(20);
    expect(shortTitle('x'.repeat(31))).toBe(`${'x'.repeat(30)}...`);
  });

  it('keeps ten searches, newest first, without repeats', () => {
    const history = Array.from({ length: 10 }, (_, i) => `s${i}`);
    expect(addToHistory(history, 's5')).toEqual(['s5', ...history.filter((s) => s !== 's5')]);
    expect(addToHistory(history, 'new')).toEqual(['new', ...history.slice(0, 9)]);
  });
});
