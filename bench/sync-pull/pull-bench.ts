// Shelf pull benchmark, run inside Chromium by run.ts: a 5,000-book snapshot
// in 10 pages of 500, pulled and applied, against a scripted service.
import { idbRequest, runLocalTransaction, type LocalEntity } from '@/core/db/index.ts';
import { createSyncPull, type SyncApi, type SyncRequest } from '@/core/sync/index.ts';
import { median, type BenchResult } from '../frontend-db/db-bench.ts';

const BOOKS = 5_000;
const PAGE = 500;
let databases = 0;
const freshDatabase = () => `bench-pull-${Date.now()}-${databases++}`;

const serverBook = (i: number) => ({
  bookId: `b${i}`,
  title: `Book ${i}`,
  author: `Author ${i % 97} [Author ${i % 97}]`,
  sourceFileType: i % 10 === 0 ? 'pdf' : 'epub',
  status: 1,
  epubUrl: `https://files.example.test/books/b${i}.epub?sig=${i}`,
  sourceFileMd5: `${i}`.padStart(32, '0'),
  cover: `https://files.example.test/covers/b${i}.jpg`,
  groupId: i % 7 ? `${i % 7}` : null,
  createdAt: 1_700_000_000_000 + i,
  updatedAt: 1_700_000_000_000 + i,
  lastReadAt: 1_700_000_100_000 + i,
  progress: (i % 100) / 100,
});
const allBooks = Array.from({ length: BOOKS }, (_, i) => serverBook(i));

// Answers the snapshot start, its pages by sequence, and an empty change page.
function scriptedService(): SyncApi {
  return {
    check: () => {},
    async api(_session, request: SyncRequest) {
      const url = new URL(request.path, 'https://service.test');
      if (url.pathname.endsWith('/snapshot/start')) return { snapshotCursor: '9000' };
      if (url.pathname.endsWith('/snapshot/page')) {
        const page = Number(url.searchParams.get('cursorSyncSeq') ?? '0');
        const books = allBooks.slice(page * PAGE, (page + 1) * PAGE);
        const hasMore = (page + 1) * PAGE < BOOKS;
        return { snapshotCursor: '9000', books: structuredClone(books), hasMore, nextCursorSyncSeq: String(page + 1) };
      }
      return { changes: [], hasMore: false, nextCursor: '9000' };
    },
  };
}

const entity = (id: string, value: object): LocalEntity<object> => ({ id, value, dirty: {}, deleted: false });

export async function runBenchmarks(): Promise<BenchResult[]> {
  const pull = createSyncPull(scriptedService());
  const empty = async () => freshDatabase();
  const shelved = async () => {
    const name = freshDatabase();
    await pull.pullShelf({ profileId: name, database: name, generation: 1 });
    await runLocalTransaction(name, ['cursors'], 'readwrite', (tx) => tx.objectStore('cursors').delete('shelf'));
    return name;
  };
  const pullInto = (name: string) => pull.pullShelf({ profileId: name, database: name, generation: 1 });
  // The floor: the same number of books and positions written in one transaction.
  const plainWrite = (name: string) =>
    runLocalTransaction(name, ['books', 'positions'], 'readwrite', async (tx) => {
      for (const b of allBooks) {
        tx.objectStore('books').put(entity(`book:${b.bookId}`, b));
        tx.objectStore('positions').put(entity(`remote:${b.bookId}`, { bookId: b.bookId, fraction: b.progress }));
      }
      await idbRequest(tx.objectStore('books').count());
    });
  const baselineMs = await median(5, empty, plainWrite);
  return [
    {
      name: 'pullShelf: 5,000-book snapshot in 10 pages into an empty shelf',
      medianMs: await median(5, empty, pullInto),
      targetMs: 2_000,
      baselineMs,
      baseline: 'writing 5,000 books and positions in one transaction',
    },
    {
      name: 'pullShelf: the same snapshot over a shelf that holds the 5,000 books',
      medianMs: await median(5, shelved, pullInto),
      targetMs: 2_000,
      baselineMs,
      baseline: 'writing 5,000 books and positions in one transaction',
    },
  ];
}
