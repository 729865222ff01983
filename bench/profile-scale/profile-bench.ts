// Profile database benchmark, run inside Chromium by run.ts: the reads of one
// book, one import and one claim in a profile of 10,000 books (100,000 marks,
// 20,000 positions) against the same work in one of 100 books, both holding
// 5,000 queued tasks; and the projection after one page turn.
import { AppFileSystem, WebAppService } from '@/core/appService/index.ts';
import {
  announceProfileSwitch,
  listLibraryBooks,
  putEntityRecord,
  runLocalTransaction,
  storesToWrite,
  saveReadingProgress,
  subscribeLocalChanges,
  type LibraryBook,
  type LocalChanges,
  type LocalEntity,
  type SyncTask,
} from '@/core/db/index.ts';
import { claimNextTask } from '@/core/sync/outbox.ts';
import { projectDatabase } from '@/core/syncProvider/index.ts';
import type { PageBenchResult } from '../frontend-db/bundle.ts';

const LARGE = 10_000;
const SMALL = 100;
const MARKS_PER_BOOK = 10;
const POSITIONS_PER_BOOK = 2;
const TASKS = 5_000;
const ROUNDS = 9;

const entity = (id: string, value: object): LocalEntity<object> => ({ id, value, dirty: {}, deleted: false });
const hashOf = (i: number) => i.toString(16).padStart(32, '0');

// A queue as a long offline spell leaves it: 50 books whose rename failed,
// each with later edits held behind it, then the metadata of new books.
function queuedTask(i: number): SyncTask {
  const failedBooks = 50;
  const held = i < failedBooks * 6;
  const book = held ? i % failedBooks : i;
  return {
    id: `task-${i}`,
    entity: `book:b${book}`,
    store: 'books',
    operation: held ? (i < failedBooks ? 'book.rename' : 'book.pin') : 'book.metadata',
    request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: `b${book}`, title: `T${i}` }] },
    payload: { bookId: `b${book}` },
    version: i + 1,
    status: i < failedBooks ? 'failed' : 'pending',
    attempts: i < failedBooks ? 1 : 0,
    due: 0,
    createdAt: i,
    fields: ['title'],
  };
}

async function putAll(name: string, store: 'books' | 'marks' | 'positions' | 'tasks', count: number, make: (i: number) => object) {
  const chunk = 5_000;
  for (let from = 0; from < count; from += chunk) {
    // Marks go in with their counted keys, as every writer of marks puts them.
    await runLocalTransaction(name, store === 'marks' ? storesToWrite(store) : [store], 'readwrite', (tx) => {
      const target = tx.objectStore(store);
      for (let i = from; i < Math.min(count, from + chunk); i++) {
        if (store === 'marks') putEntityRecord(tx, store, make(i) as LocalEntity);
        else target.put(make(i));
      }
    });
  }
}

async function filledProfile(books: number): Promise<string> {
  const name = `bench-profile-${books}-${Date.now()}`;
  await putAll(name, 'books', books, (i) =>
    entity(`book:b${i}`, { bookId: `b${i}`, hash: hashOf(i), title: `Book ${i}`, author: `Author ${i % 97}`, format: 'EPUB', status: 1, createdAt: i }),
  );
  await putAll(name, 'marks', books * MARKS_PER_BOOK, (m) => {
    const bookId = `b${m % books}`;
    return entity(`mark:m${m}`, { id: `m${m}`, type: m % 5 ? 'annotation' : 'bookmark', bookId, bookType: 'epub', cfi: `epubcfi(/6/${m})`, note: m % 2 ? 'note' : '' });
  });
  await putAll(name, 'positions', books * POSITIONS_PER_BOOK, (p) => {
    const i = p % books;
    const fileKey = p < books ? hashOf(i) : `old-${i}`;
    return entity(`b${i}:${fileKey}`, { bookId: `b${i}`, bookKey: `b${i}`, fileKey, fraction: (p % 100) / 100, location: null, lastReadAt: p });
  });
  await putAll(name, 'tasks', TASKS, queuedTask);
  return name;
}

const middle = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

async function timed(rounds: number, work: (round: number) => Promise<unknown>): Promise<number> {
  const samples: number[] = [];
  await work(-1);
  for (let round = 0; round < rounds; round++) {
    const start = performance.now();
    await work(round);
    samples.push(performance.now() - start);
  }
  return middle(samples);
}

interface Profile {
  name: string;
  books: number;
  service: WebAppService;
  shelf: LibraryBook[];
}

async function profile(books: number): Promise<Profile> {
  const name = await filledProfile(books);
  const service = new WebAppService(new AppFileSystem(name), {
    // The opener is not what is measured: each file opens as a plain EPUB.
    open: async () => ({ book: { metadata: { title: 'Imported' } }, format: 'EPUB', needTransform: false }) as never,
  });
  return { name, books, service, shelf: await listLibraryBooks(name) };
}

const openConfig = ({ service, books }: Profile) => {
  const settings = { globalViewSettings: {} } as never;
  return (round: number) => service.loadBookConfig({ bookId: `b${(round * 37 + 11) % books}`, hash: hashOf((round * 37 + 11) % books), format: 'EPUB' }, settings);
};

let imported = 0;
const importOne = ({ service, shelf }: Profile) => async () => {
  imported += 1;
  const file = new File([`book ${imported} ${Date.now()}`], `Imported ${imported}.epub`, { type: 'application/epub+zip' });
  if (!(await service.importBook(file, shelf, true, false))) throw new Error('import stored nothing');
};

const claimOne = ({ name }: Profile) => async (round: number) => {
  const claimed = await claimNextTask(name, `bench-${round}`);
  if (claimed?.operation !== 'book.metadata') throw new Error('claimed the wrong task');
};

export async function runBenchmarks(): Promise<PageBenchResult[]> {
  const small = await profile(SMALL);
  const large = await profile(LARGE);
  const results: PageBenchResult[] = [];
  const paired = async (label: string, make: (p: Profile) => (round: number) => Promise<unknown>, targetMs?: number) => {
    const baselineMs = await timed(ROUNDS, make(small));
    const medianMs = await timed(ROUNDS, make(large));
    results.push({
      name: `${label}, ${LARGE.toLocaleString('en')} books`,
      medianMs,
      // At most twice the small profile's figure, and within an absolute target where there is one.
      targetMs: Math.round(Math.min(2 * baselineMs, targetMs ?? Infinity) * 10) / 10,
      baselineMs,
      baseline: `the same with ${SMALL} books`,
    });
  };
  await paired("opening one book's config", openConfig);
  await paired('importing one book', importOne);
  await paired(`one claimNextTask over ${TASKS.toLocaleString('en')} queued tasks`, claimOne, 40);

  // One page turn, then the projection its change report asks for.
  localStorage.setItem('user', JSON.stringify({ userId: large.name }));
  announceProfileSwitch();
  const sources = { imports: null, loadSettings: async () => ({}) };
  await projectDatabase(large.name, sources);
  let reported: LocalChanges | undefined;
  subscribeLocalChanges((_db, changes) => (reported = changes));
  const projections: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    await saveReadingProgress(large.name, 'b7', 'b7', (round + 1) / (ROUNDS + 1), `epubcfi(/6/${round})`);
    const start = performance.now();
    await projectDatabase(large.name, sources, reported);
    projections.push(performance.now() - start);
  }
  const fullMs = await timed(3, () => projectDatabase(large.name, sources));
  results.push({
    name: `the projection after one page turn, ${LARGE.toLocaleString('en')} books`,
    medianMs: middle(projections),
    targetMs: 20,
    baselineMs: fullMs,
    baseline: 'projecting every record',
  });
  return results;
}
