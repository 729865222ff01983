// Shelf grid benchmarks, run inside Chromium by run.ts: 2,000 books in 50
// categories, a third with Chinese titles.
import type { ShelfBook } from '@/core/db/index.ts';
import type { ShelfGroup } from '@/core/stores/index.ts';
import { buildShelfItems, filterShelfItems, groupsWithBooks } from '@/app/library/shelf/items.ts';
import { clearTitleKeys, loadPinyin, sortShelfItems, SHELF_SORTS } from '@/app/library/shelf/sort.ts';

export interface BenchResult {
  name: string;
  medianMs: number;
  targetMs: number;
}

const CHINESE = ['北京故事', '长安十二时辰', '红楼梦', '三体', '活着', '围城', '边城', '平凡的世界'];
const LATIN = ['banana', 'Cherry Orchard', 'Moby Dick', 'War and Peace', 'the trial', 'Ulysses', '1984', 'Dune'];

function shelf(): { books: ShelfBook[]; groups: ShelfGroup[] } {
  const books = Array.from({ length: 2_000 }, (_, i) => ({
    localId: `l${i}`,
    hash: `h${i}`,
    bookId: `b${i}`,
    title: i % 3 === 0 ? `${CHINESE[i % CHINESE.length]}${i}` : `${LATIN[i % LATIN.length]} ${i}`,
    author: `Author ${i % 97}`,
    format: i % 4 === 0 ? 'PDF' : 'EPUB',
    createdAt: 1_600_000_000_000 + i * 1000,
    updatedAt: 1_600_000_000_000 + ((i * 7919) % 2000) * 1000,
    lastReadAt: i % 2 ? 1_600_000_000_000 + i : undefined,
    fraction: (i % 100) / 100,
    groupId: i % 5 === 0 ? `g${i % 50}` : null,
    pinned: i % 200 === 0,
    pinTime: i,
    noteCount: 0,
    highlightCount: 0,
  })) as ShelfBook[];
  const groups = Array.from({ length: 50 }, (_, i) => ({
    type: 'group' as const,
    title: `Category ${i}`,
    groupId: `g${i}`,
    createAt: i,
    updatedAt: i,
    coverUrl: null,
    books: [],
  }));
  return { books, groups: groupsWithBooks(groups, books) };
}

function median(fn: () => void, rounds = 21): number {
  fn();
  const samples: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    fn();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

export async function runBenchmarks(): Promise<BenchResult[]> {
  const { books, groups } = shelf();
  const results: BenchResult[] = [];
  const built = () => buildShelfItems({ books, groups, selectedGroupId: '', searchValue: '' }).items;
  results.push({ name: 'build', medianMs: median(built), targetMs: 10 });
  results.push({ name: 'search "an"', medianMs: median(() => buildShelfItems({ books, groups, selectedGroupId: '', searchValue: 'an' })), targetMs: 10 });
  const items = built();
  results.push({ name: 'filter PDF', medianMs: median(() => filterShelfItems(items, 'PDF')), targetMs: 10 });
  await loadPinyin();
  clearTitleKeys();
  const start = performance.now();
  sortShelfItems(items, 'Alphabetical', 'new');
  results.push({ name: 'title keys, first computation (reported apart)', medianMs: performance.now() - start, targetMs: Infinity });
  for (const sort of SHELF_SORTS) {
    for (const order of ['new', 'old'] as const) {
      results.push({ name: `sort ${sort} ${order}`, medianMs: median(() => sortShelfItems(items, sort, order)), targetMs: 10 });
    }
  }
  return results;
}
