// Local database benchmarks, run inside Chromium by run.ts. Each result is
// reported with its target and a baseline measured in the same run.
import {
  applyLocalMutations,
  idbRequest,
  listLibraryBooks,
  putEntityRecord,
  runLocalTransaction,
  storesToWrite,
  type LocalEntity,
  type Mutation,
  type StoreName,
  type SyncTask,
} from '@/core/db/index.ts';

export interface BenchResult {
  name: string;
  medianMs: number;
  targetMs: number;
  baselineMs: number;
  baseline: string;
}

let databases = 0;
const freshDatabase = () => `bench-${Date.now()}-${databases++}`;

export async function median(rounds: number, prepare: () => Promise<string>, run: (name: string) => Promise<unknown>): Promise<number> {
  const samples: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const name = await prepare();
    const start = performance.now();
    await run(name);
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

// Marks go in with their counted keys, as every writer of marks puts them.
function fill(name: string, store: StoreName, records: readonly object[]): Promise<void> {
  return runLocalTransaction(name, store === 'marks' ? storesToWrite(store) : [store], 'readwrite', (tx) => {
    for (const r of records) {
      if (store === 'marks') putEntityRecord(tx, store, r as LocalEntity);
      else tx.objectStore(store).put(r);
    }
  });
}

const entity = (id: string, value: object, dirty = {}): LocalEntity<object> => ({ id, value, dirty, deleted: false });
const bookMutation = (i: number): Mutation => ({
  store: 'books',
  id: `book:b${i}`,
  patch: { bookId: `b${i}`, hash: `h${i}`, title: `Book ${i}`, author: 'Someone', createdAt: i },
  operation: 'book.metadata',
  ambiguous: true,
  request: { method: 'POST', path: '/api/bookshelves/books/metadata', body: [{ bookId: `b${i}`, sourceFileMd5: `h${i}` }] },
});
const queuedTask = (i: number): SyncTask => ({
  id: `t${i}`,
  entity: `book:b${i % 500}`,
  store: 'books',
  operation: i % 2 ? 'book.rename' : 'file.upload',
  request: { method: 'PUT', path: '/x', body: { bookId: `b${i % 500}`, title: `T${i}` } },
  payload: { book: { bookId: `b${i % 500}` } },
  version: i,
  status: 'pending',
  attempts: 0,
  due: 0,
  createdAt: 0,
  fields: ['title'],
});

export async function runBenchmarks(): Promise<BenchResult[]> {
  const results: BenchResult[] = [];
  const empty = async () => freshDatabase();
  const thousand = Array.from({ length: 1_000 }, (_, i) => bookMutation(i));

  results.push({
    name: '1,000 book mutations in one batch',
    medianMs: await median(7, empty, (name) => applyLocalMutations(name, thousand)),
    targetMs: 400,
    baselineMs: await median(7, empty, (name) =>
      fill(name, 'books', thousand.map((m) => entity(m.id, m.patch))),
    ),
    baseline: 'plain put of the 1,000 book records',
  });

  const tasks = Array.from({ length: 5_000 }, (_, i) => queuedTask(i));
  const withTasks = async () => {
    const name = freshDatabase();
    await fill(name, 'tasks', tasks);
    return name;
  };
  results.push({
    name: 'one mutation with 5,000 queued tasks',
    medianMs: await median(11, withTasks, (name) =>
      applyLocalMutations(name, [{ ...bookMutation(7), operation: 'book.rename', patch: { title: 'New' } }]),
    ),
    targetMs: 25,
    baselineMs: await median(11, withTasks, (name) =>
      runLocalTransaction(name, ['tasks'], 'readonly', (tx) => idbRequest(tx.objectStore('tasks').getAll())),
    ),
    baseline: 'reading the 5,000 tasks',
  });

  const markMutation = (i: number): Mutation => ({
    store: 'marks',
    id: `mark:m${i}`,
    patch: { id: `m${i}`, type: 'annotation', bookId: `b${i % 100}`, note: i % 3 ? '' : 'n', cfi: `epubcfi(/6/${i})`, text: 'some highlighted words' },
    operation: 'mark.create',
    ambiguous: true,
    request: { method: 'POST', path: '/api/reading/notes', body: { bookId: `b${i % 100}`, position: `epubcfi(/6/${i})` } },
  });
  const marks = Array.from({ length: 1_000 }, (_, i) => markMutation(i));
  results.push({
    name: '1,000 mark mutations in one batch',
    medianMs: await median(7, empty, (name) => applyLocalMutations(name, marks)),
    targetMs: 400,
    baselineMs: await median(7, empty, (name) =>
      runLocalTransaction(name, ['marks'], 'readwrite', (tx) => {
        for (const m of marks) tx.objectStore('marks').put(entity(m.id, m.patch));
      }),
    ),
    baseline: 'plain put of the 1,000 mark records',
  });

  const shelf = freshDatabase();
  await fill(shelf, 'books', Array.from({ length: 2_000 }, (_, i) => entity(`book:b${i}`, { bookId: `b${i}`, hash: `h${i}`, title: `Book ${i}`, author: `A${i} [A${i}]` })));
  await fill(shelf, 'marks', Array.from({ length: 20_000 }, (_, i) => entity(`mark:${i}`, { id: `${i}`, type: 'annotation', bookId: `b${i % 2_000}`, note: i % 3 ? '' : 'n', cfi: `epubcfi(/6/${i})`, text: 'some highlighted words' })));
  await fill(shelf, 'positions', Array.from({ length: 2_000 }, (_, i) => entity(`b${i}:h${i}`, { bookId: `b${i}`, fileKey: `h${i}`, fraction: 0.5, location: 'epubcfi(/6/4)', lastReadAt: i }, i % 2 ? { fraction: i } : {})));
  const same = async () => shelf;
  results.push({
    name: 'listLibraryBooks: 2,000 books, 20,000 marks, 2,000 positions',
    medianMs: await median(7, same, (name) => listLibraryBooks(name)),
    targetMs: 250,
    baselineMs: await median(7, same, (name) =>
      runLocalTransaction(name, ['books', 'marks', 'positions'], 'readonly', (tx) =>
        Promise.all(['books', 'marks', 'positions'].map((s) => idbRequest(tx.objectStore(s).getAll()))),
      ),
    ),
    baseline: 'reading the three stores',
  });
  return results;
}
