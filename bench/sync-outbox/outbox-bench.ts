// Outbox benchmark, run inside Chromium by run.ts: one claim from a queue of
// 5,000 tasks in which only the last one may go, against reading the queue.
import { idbRequest, runLocalTransaction, type SyncTask } from '@/core/db/index.ts';
import { claimNextTask } from '@/core/sync/outbox.ts';
import type { PageBenchResult } from '../frontend-db/bundle.ts';

let databases = 0;
const freshDatabase = () => `outbox-bench-${Date.now()}-${databases++}`;

const OPERATIONS = ['book.rename', 'book.pin', 'book.group', 'file.upload', 'book.cover'];

// Every entity's oldest task failed, so each later one is held back and the
// claim has to look at the whole queue.
function queuedTask(i: number): SyncTask {
  const entity = i % 500;
  return {
    id: `t${i}`,
    entity: `book:b${entity}`,
    store: 'books',
    operation: OPERATIONS[i % OPERATIONS.length]!,
    request: { method: 'PUT', path: `/api/bookshelves/books/b${entity}`, body: { bookId: `b${entity}`, title: `T${i}` } },
    payload: { book: { bookId: `b${entity}` } },
    version: i + 1,
    status: i < 500 ? 'failed' : 'pending',
    attempts: i < 500 ? 1 : 0,
    due: 0,
    createdAt: i,
    fields: ['title'],
  };
}

const middle = (samples: number[]) => samples.sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

// Measured in alternating rounds, so that the store's background work weighs
// on both alike.
async function paired(
  rounds: number,
  prepare: () => Promise<string>,
  run: (name: string) => Promise<unknown>,
  baseline: (name: string) => Promise<unknown>,
): Promise<{ medianMs: number; baselineMs: number }> {
  const runs: number[] = [];
  const baselines: number[] = [];
  for (let r = 0; r < rounds; r++) {
    for (const [work, samples] of [[run, runs], [baseline, baselines]] as const) {
      const name = await prepare();
      const start = performance.now();
      await work(name);
      samples.push(performance.now() - start);
    }
  }
  return { medianMs: middle(runs), baselineMs: middle(baselines) };
}

export async function runBenchmarks(): Promise<PageBenchResult[]> {
  const tasks = Array.from({ length: 4_999 }, (_, i) => queuedTask(i));
  tasks.push({ ...queuedTask(4_999), entity: 'book:free', status: 'pending' });
  const withTasks = async () => {
    const name = freshDatabase();
    await runLocalTransaction(name, ['tasks'], 'readwrite', (tx) => {
      for (const t of tasks) tx.objectStore('tasks').put(t);
    });
    return name;
  };
  const claim = await paired(
    11,
    withTasks,
    async (name) => {
      if ((await claimNextTask(name, 'bench'))?.entity !== 'book:free') throw new Error('claimed the wrong task');
    },
    (name) =>
      runLocalTransaction(name, ['tasks', 'settings'], 'readwrite', async (tx) => {
        const store = tx.objectStore('tasks');
        const all = (await idbRequest(store.getAll())) as SyncTask[];
        store.put({ ...all[all.length - 1]!, status: 'running' });
      }),
  );
  return [
    {
      name: 'claimNextTask with 5,000 queued tasks',
      ...claim,
      targetMs: 40,
      baseline: 'reading the 5,000 tasks and writing one back in one transaction',
    },
  ];
}
