// Projection benchmark, run inside Chromium by run.ts: a profile database of
// 2,000 books and 20,000 marks projected into the library and settings stores.
import {
  announceProfileSwitch,
  idbRequest,
  notifyLocalChange,
  putEntityRecord,
  runLocalTransaction,
  saveReadingProgress,
  type LocalEntity,
} from '@/core/db/index.ts';
import { createSyncRunner, projectDatabase } from '@/core/syncProvider/index.ts';
import { median, type BenchResult } from '../frontend-db/db-bench.ts';

const BOOKS = 2_000;
const MARKS = 20_000;
const BURST = 50;
let databases = 0;

const entity = (id: string, value: object): LocalEntity<object> => ({ id, value, dirty: {}, deleted: false });

async function filledDatabase(): Promise<string> {
  const name = `bench-projection-${Date.now()}-${databases++}`;
  await runLocalTransaction(name, ['books', 'marks', 'countedMarks', 'groups', 'positions'], 'readwrite', (tx) => {
    for (let g = 0; g < 20; g++) tx.objectStore('groups').put(entity(`group:g${g}`, { groupId: `g${g}`, name: `Group ${g}` }));
    for (let i = 0; i < BOOKS; i++) {
      tx.objectStore('books').put(
        entity(`book:b${i}`, {
          bookId: `b${i}`,
          hash: `${i}`.padStart(32, '0'),
          title: `Book ${i}`,
          author: `Author ${i % 97}`,
          format: 'EPUB',
          status: i % 50 === 0 ? 2 : 1,
          needTransform: i % 50 === 0,
          groupId: i % 3 ? `g${i % 20}` : '',
          createdAt: 1_700_000_000_000 + i,
        }),
      );
      tx.objectStore('positions').put(
        entity(`b${i}:${i}`, { bookId: `b${i}`, bookKey: `b${i}`, fileKey: `${i}`, fraction: (i % 100) / 100, location: null, lastReadAt: i }),
      );
    }
    for (let m = 0; m < MARKS; m++) {
      const bookId = `b${m % BOOKS}`;
      putEntityRecord(
        tx,
        'marks',
        entity(`m${m}`, { id: `m${m}`, type: m % 5 ? 'annotation' : 'bookmark', bookId, cfi: `epubcfi(/6/${m})`, note: m % 2 ? 'note' : '' }),
      );
    }
  });
  localStorage.setItem('user', JSON.stringify({ userId: name }));
  announceProfileSwitch();
  return name;
}

export async function runBenchmarks(): Promise<BenchResult[]> {
  const sources = { imports: null, loadSettings: async () => ({}) };
  const readAll = (name: string) =>
    runLocalTransaction(name, ['books', 'marks', 'groups', 'positions'], 'readonly', (tx) =>
      Promise.all(['books', 'marks', 'groups', 'positions'].map((s) => idbRequest(tx.objectStore(s).getAll()))),
    );
  const baselineMs = await median(5, filledDatabase, readAll);
  const baseline = 'reading the books, marks, groups and positions in one transaction';

  let projections = 0;
  const runner = createSyncRunner({
    engine: { start: () => {}, stop: () => {}, refresh: async () => {}, tick: async () => {} },
    getSession: async () => ({ profileId: '', database: '', generation: 0 }),
    currentDatabase: () => JSON.parse(localStorage.getItem('user') ?? '{}').userId,
    pendingLogout: () => false,
    migrate: async () => {},
    project: async (name) => {
      projections += 1;
      await projectDatabase(name, sources);
    },
    mirror: () => () => {},
    prepareEngine: () => {},
    waitTransactions: async () => {},
    onAuthChange: async () => () => {},
    events: null,
  });
  runner.attach();
  const burst = async (name: string) => {
    projections = 0;
    for (let i = 0; i < BURST; i++) notifyLocalChange(name);
    await runner.project();
    // The ask above joins the running pass, so at most one more follows the first.
    if (projections > 2) throw new Error(`a burst of ${BURST} changes gave ${projections} projections`);
  };
  // What a page turn costs: one saved position, then the projection it asks for.
  const projected = async () => {
    const name = await filledDatabase();
    await projectDatabase(name, sources);
    await saveReadingProgress(name, 'b7', 'b7', 0.5, 'epubcfi(/6/8)');
    return name;
  };
  const readChanged = (name: string) =>
    runLocalTransaction(name, ['books', 'groups', 'positions'], 'readonly', (tx) =>
      Promise.all(['books', 'groups', 'positions'].map((s) => idbRequest(tx.objectStore(s).getAll()))),
    );

  return [
    {
      name: `projectDatabase: ${BOOKS} books and ${MARKS} marks into the stores, the first time`,
      medianMs: await median(5, filledDatabase, (name) => projectDatabase(name, sources)),
      targetMs: 300,
      baselineMs,
      baseline,
    },
    {
      name: `projectDatabase after a reading position is saved`,
      medianMs: await median(5, projected, (name) => projectDatabase(name, sources)),
      targetMs: 300,
      baselineMs: await median(5, projected, readChanged),
      baseline: 'reading the books, groups and positions in one transaction',
    },
    {
      name: `a burst of ${BURST} local changes (at most two projections)`,
      medianMs: await median(5, filledDatabase, burst),
      targetMs: 600,
      baselineMs,
      baseline,
    },
  ];
}
