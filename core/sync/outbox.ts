// The outbox's own transactions: which task goes out next, and what a sent
// task leaves behind on its entity.
import {
  ABORTED_MESSAGE,
  changeRecorder,
  getCurrentDatabase,
  idbRequest,
  notifyLocalChange,
  putEntityRecord,
  runLocalTransaction,
  storesToWrite,
} from '../db/index.ts';
import type { EntityStore, LocalEntity, SyncTask, TaskStatus } from '../db/index.ts';
import { logger } from '../logging/index.ts';
import type { TaskFailure } from './types.ts';

const TASK_LEASE_MS = 90_000;
const MAX_RUNNING_FILE_TASKS = 2;
const SYNCED_SETTINGS_PATH = '/api/user/config/push';
const SYNCED_SETTING_KEY = 'ttsConfigs';
// A lost reply of these can be looked up at the service.
const VERIFIABLE = new Set(['book.metadata', 'bookmark', 'book.delete', 'mark.create']);
const INTERRUPTED_MESSAGE = '上次请求中断，需要核实服务端结果';

const isFileTask = (task: SyncTask) => task.operation.startsWith('file.');
const entityKey = (task: Pick<SyncTask, 'store' | 'entity'>) => `${task.store}\u0000${task.entity}`;
const olderFirst = (a: SyncTask, b: SyncTask) => a.createdAt - b.createdAt || a.version - b.version;

// A completed cover task, chosen or uploaded, also settles the cover address kept dirty meanwhile.
const COVER_OPERATIONS = new Set(['file.cover', 'book.cover']);

function carriedFields(task: SyncTask): string[] {
  const fields = task.fields.length > 0 ? task.fields : Object.keys(task.payload ?? {});
  return COVER_OPERATIONS.has(task.operation) ? [...fields, 'remoteCoverImageUrl'] : fields;
}

// Later local edits carry a higher version and stay dirty.
function clearDirty(entity: LocalEntity, task: SyncTask): boolean {
  let changed = false;
  for (const field of carriedFields(task)) {
    const version = entity.dirty[field];
    if (version !== undefined && version <= task.version) {
      delete entity.dirty[field];
      changed = true;
    }
  }
  return changed;
}

const liveLease = (task: SyncTask, now: number) => task.status === 'running' && (task.leaseUntil ?? 0) > now;

function logDiscarded(reason: string, count: number): void {
  if (count > 0) logger.info('sync.tasks_discarded', { operation: 'setting', reason, count });
}

function isLocalSetting(task: SyncTask, now: number): boolean {
  return (
    task.operation === 'setting' &&
    task.store === 'settings' &&
    task.request?.path === SYNCED_SETTINGS_PATH &&
    task.entity !== SYNCED_SETTING_KEY &&
    !liveLease(task, now)
  );
}

function supersedes(later: SyncTask, task: SyncTask): boolean {
  if (later.store !== task.store || later.entity !== task.entity || later.operation !== task.operation) return false;
  if (later.version <= task.version || later.sentAt !== undefined) return false;
  if (later.status !== 'pending' && later.status !== 'retry') return false;
  const carried = new Set(carriedFields(later));
  return carriedFields(task).every((field) => carried.has(field));
}

function expireLease(task: SyncTask, now: number): SyncTask {
  const needsVerification = !!task.ambiguous && task.sentAt !== undefined;
  const { owner: _owner, leaseUntil: _lease, ...rest } = task;
  return {
    ...rest,
    needsVerification,
    status: needsVerification && !VERIFIABLE.has(task.operation) ? 'confirmation' : 'retry',
    error: INTERRUPTED_MESSAGE,
    due: now,
  };
}

const inStatus = (status: TaskStatus) => IDBKeyRange.bound([status], [status, []]);
const ofStore = (store: EntityStore) => IDBKeyRange.bound([store], [store, []]);

function inQueueOrder(a: SyncTask, b: SyncTask): number {
  return a.createdAt - b.createdAt || a.version - b.version || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

const statusKey = (t: SyncTask) => [t.status, t.createdAt, t.version, t.id, t.store, t.entity, t.operation];
const FIRST_READ = 16;
const LARGEST_READ = 1_024;

// One state's tasks in queue order. A step of a cursor waits its turn in the
// database's queue, which on a busy machine costs more than reading many
// tasks at once; so they are read in growing batches, and a queue whose first
// task may go costs one small read.
function queueReader(index: IDBIndex, status: TaskStatus) {
  let batch: SyncTask[] = [];
  let at = 0;
  let size = FIRST_READ;
  let ended = false;
  const all: SyncTask[] = [];
  return {
    status,
    /** False while the next batch is still to be read. */
    get ready(): boolean {
      return at < batch.length || ended;
    },
    /** The state's every task, once all are read. */
    get whole(): SyncTask[] | undefined {
      return ended ? all : undefined;
    },
    async read(): Promise<void> {
      const last = batch[batch.length - 1];
      const range = last ? IDBKeyRange.bound(statusKey(last), [status, []], true) : inStatus(status);
      batch = (await idbRequest(index.getAll(range, size))) as SyncTask[];
      all.push(...batch);
      at = 0;
      ended = batch.length < size;
      size = Math.min(size * 2, LARGEST_READ);
    },
    head(): SyncTask | undefined {
      return batch[at];
    },
    take(): void {
      at++;
    },
  };
}

// How many tasks of held entities the walk in queue order passes over before
// it reads the queue entity by entity instead.
const WALK_BUDGET = 64;

// Tasks of one entity go out one at a time in creation order; an upload
// waits for its book's metadata, which in turn never waits for an upload.
// Whether a task may go depends only on the tasks of its own entity queued
// before it, so the tasks left out of a walk are those whose entity is held
// from before them on; they would be passed over and hold nothing else.
function taskPicker(store: IDBObjectStore, running: readonly SyncTask[], now: number) {
  const runningKeys = new Set(running.map(entityKey));
  const runningFiles = running.filter(isFileTask).length;
  const seenAny = new Set<string>();
  const seenNonUpload = new Set<string>();
  const hasMetadata = async (t: SyncTask) =>
    ((await idbRequest(store.index('entity').getAll([t.store, t.entity]))) as SyncTask[]).some((other) => other.operation === 'book.metadata');
  const queued = async (id: string) => (await idbRequest(store.count(id))) > 0;
  const pick = async (t: SyncTask): Promise<boolean> => {
    const key = entityKey(t);
    const behind = t.operation === 'book.metadata' ? seenNonUpload.has(key) : seenAny.has(key);
    seenAny.add(key);
    if (t.operation !== 'file.upload') seenNonUpload.add(key);
    if (runningKeys.has(key) || (behind && stopped.has(key))) passed++;
    const waiting = t.status === 'pending' || t.status === 'retry';
    if (!waiting && t.operation !== 'file.upload') stopped.add(key);
    if (!waiting || behind || runningKeys.has(key)) return false;
    if (isFileTask(t) && runningFiles >= MAX_RUNNING_FILE_TASKS) return false;
    if (t.due > now) return false;
    if (t.operation === 'file.upload' && (await hasMetadata(t))) return false;
    if (t.dependsOn && (await Promise.all(t.dependsOn.map(queued))).some(Boolean)) return false;
    return true;
  };
  // Entities held from a failed or unconfirmed task on, and how many tasks
  // were passed over for being held: the ones a read by entity leaves out.
  const stopped = new Set<string>();
  let passed = 0;
  return {
    /** Takes the tasks in queue order; true for the one that goes. */
    pick,
    /** How many were passed over for a held entity. */
    get passed() {
      return passed;
    },
  };
}

type Stopped = Partial<Record<'failed' | 'confirmation', SyncTask[]>>;

// The queue in order, across its states, until more tasks of held entities
// than the budget were passed over; then what it read whole of the states
// that hold entities.
async function walkQueue(
  store: IDBObjectStore,
  running: readonly SyncTask[],
  now: number,
  budget: number,
): Promise<{ picked?: SyncTask } | { stopped: Stopped }> {
  const byStatus = store.index('status');
  const picker = taskPicker(store, running, now);
  // A running task holds its whole entity, so only the other states are read.
  const queue = (['failed', 'confirmation', 'pending', 'retry'] as const).map((status) => queueReader(byStatus, status));
  for (;;) {
    if (picker.passed > budget) {
      const whole = queue.filter((r) => r.whole && (r.status === 'failed' || r.status === 'confirmation'));
      return { stopped: Object.fromEntries(whole.map((r) => [r.status, r.whole])) };
    }
    const unread = queue.filter((reader) => !reader.ready);
    if (unread.length > 0) await Promise.all(unread.map((reader) => reader.read()));
    let next: (typeof queue)[number] | undefined;
    for (const reader of queue) {
      const head = reader.head();
      if (head && (!next || inQueueOrder(head, next.head()!) < 0)) next = reader;
    }
    if (!next) return {};
    const t = next.head()!;
    next.take();
    if (await picker.pick(t)) return { picked: t };
  }
}

// Every key of an index that holds at least one record, in order: a cursor
// that skips to the next key steps once per entity, not once per task.
function distinctKeys(index: IDBIndex, range: IDBKeyRange | null = null): Promise<IDBValidKey[]> {
  return new Promise((resolve, reject) => {
    const keys: IDBValidKey[] = [];
    const request = index.openKeyCursor(range, 'nextunique');
    request.onsuccess = () => {
      const cursor = request.result;
      if (!cursor) return resolve(keys);
      keys.push(cursor.key);
      cursor.continue();
    };
    request.onerror = () => reject(request.error ?? new Error(ABORTED_MESSAGE));
  });
}

// The queue read entity by entity: a running task's entity and, from its
// first failed or unconfirmed task on, any other entity's tasks are left
// unread. A held upload holds all of its book but its metadata, so a book
// with metadata queued is read whole.
async function walkByEntity(store: IDBObjectStore, running: readonly SyncTask[], now: number, read: Stopped): Promise<SyncTask | undefined> {
  const byStatus = store.index('status');
  const byEntity = store.index('entity');
  const whole = (status: 'failed' | 'confirmation') =>
    read[status] ? Promise.resolve(read[status]) : (idbRequest(byStatus.getAll(inStatus(status))) as Promise<SyncTask[]>);
  const [failed, confirmation, entities, withMetadata] = await Promise.all([
    whole('failed'),
    whole('confirmation'),
    distinctKeys(byEntity),
    distinctKeys(store.index('operation'), IDBKeyRange.bound(['book.metadata'], ['book.metadata', []])),
  ]);
  const metadataKeys = new Set(
    withMetadata.map((key) => {
      const [, storeName, entity] = key as [string, EntityStore, string];
      return entityKey({ store: storeName, entity });
    }),
  );
  const stopped = [...failed, ...confirmation].sort(inQueueOrder);
  const holder = new Map<string, SyncTask>();
  for (const t of stopped) {
    const key = entityKey(t);
    if (!holder.has(key) && (t.operation !== 'file.upload' || !metadataKeys.has(key))) holder.set(key, t);
  }
  const runningKeys = new Set(running.map(entityKey));
  const heldFrom = (key: string) => runningKeys.has(key) || holder.has(key);

  // The entities nothing holds, read in runs of neighbours.
  const runs: Array<[IDBValidKey, IDBValidKey]> = [];
  let open: [IDBValidKey, IDBValidKey] | undefined;
  for (const key of entities) {
    const [storeName, entity] = key as [EntityStore, string];
    if (heldFrom(entityKey({ store: storeName, entity }))) {
      open = undefined;
    } else if (open) {
      open[1] = key;
    } else {
      open = [key, key];
      runs.push(open);
    }
  }
  // The held entities' tasks queued before what holds them, read up to the
  // latest holder.
  const latest = [...holder.values()].sort(inQueueOrder).pop();
  const waitingUpTo = (status: TaskStatus) =>
    latest
      ? (idbRequest(byStatus.getAll(IDBKeyRange.bound([status], [status, latest.createdAt, latest.version, latest.id]))) as Promise<SyncTask[]>)
      : Promise.resolve([]);
  const [free, pending, retry] = await Promise.all([
    Promise.all(runs.map(([from, to]) => idbRequest(byEntity.getAll(IDBKeyRange.bound(from, to))) as Promise<SyncTask[]>)),
    waitingUpTo('pending'),
    waitingUpTo('retry'),
  ]);
  const beforeHolder = (t: SyncTask) => {
    const h = holder.get(entityKey(t));
    return !!h && !runningKeys.has(entityKey(t)) && inQueueOrder(t, h) <= 0;
  };
  const tasks = [...free.flat(), ...[...pending, ...retry, ...stopped].filter(beforeHolder)].sort(inQueueOrder);
  const picker = taskPicker(store, running, now);
  for (const t of tasks) if (await picker.pick(t)) return t;
  return undefined;
}

async function pickTask(store: IDBObjectStore, running: readonly SyncTask[], now: number): Promise<SyncTask | undefined> {
  const walked = await walkQueue(store, running, now, WALK_BUDGET);
  return 'stopped' in walked ? walkByEntity(store, running, now, walked.stopped) : walked.picked;
}

export async function claimNextTask(name: string, owner: string, now = Date.now()): Promise<SyncTask | undefined> {
  const recorder = changeRecorder();
  const outcome = await runLocalTransaction(name, ['tasks', 'settings'], 'readwrite', async (tx) => {
    const store = tx.objectStore('tasks');
    const remove = (id: string) => {
      store.delete(id);
      recorder.add('tasks', id);
    };
    const put = (task: SyncTask) => {
      store.put(task);
      recorder.add('tasks', task.id);
    };
    const settings = tx.objectStore('settings');
    let changed = false;

    // Only tasks of the settings store can be discarded.
    const settingTasks = ((await idbRequest(store.index('entity').getAll(ofStore('settings')))) as SyncTask[]).sort(olderFirst);
    const local = settingTasks.filter((t) => isLocalSetting(t, now));
    for (const t of local) {
      remove(t.id);
      const entity = (await idbRequest(settings.get(t.entity))) as LocalEntity | undefined;
      if (entity && clearDirty(entity, t)) {
        settings.put(entity);
        recorder.add('settings', entity.id);
      }
    }
    const remaining = settingTasks.filter((t) => !local.includes(t));
    const replaceable = remaining.filter(
      (t) =>
        t.operation === 'setting' &&
        t.status === 'failed' &&
        !t.needsVerification &&
        !t.ambiguous &&
        remaining.some((later) => supersedes(later, t)),
    );
    let superseded: SyncTask[] = [];
    if (replaceable.length > 0) {
      // The local ones are already gone from what this reads.
      const dependedOn = new Set(((await idbRequest(store.getAll())) as SyncTask[]).flatMap((t) => t.dependsOn ?? []));
      superseded = replaceable.filter((t) => !dependedOn.has(t.id));
    }
    for (const t of superseded) remove(t.id);
    if (local.length > 0 || superseded.length > 0) changed = true;

    const running: SyncTask[] = [];
    for (const t of (await idbRequest(store.index('status').getAll(inStatus('running')))) as SyncTask[]) {
      if ((t.leaseUntil ?? 0) > now) {
        running.push(t);
        continue;
      }
      put(expireLease(t, now));
      changed = true;
    }

    const picked = await pickTask(store, running, now);
    let claimed: SyncTask | undefined;
    if (picked) {
      claimed = { ...picked, status: 'running', owner, leaseUntil: now + TASK_LEASE_MS };
      put(claimed);
      changed = true;
    }
    return { claimed, changed, local: local.length, superseded: superseded.length };
  });
  logDiscarded('local_setting', outcome.local);
  logDiscarded('superseded', outcome.superseded);
  if (outcome.changed) notifyLocalChange(name, recorder.changes());
  return outcome.claimed;
}

const ownedBy = (stored: SyncTask | undefined, task: SyncTask): stored is SyncTask =>
  stored?.status === 'running' && stored.owner === task.owner;

export async function markTaskSent(name: string, task: SyncTask, now = Date.now()): Promise<void> {
  await runLocalTransaction(name, ['tasks'], 'readwrite', async (tx) => {
    const store = tx.objectStore('tasks');
    const stored = (await idbRequest(store.get(task.id))) as SyncTask | undefined;
    if (!ownedBy(stored, task)) throw new Error('Task ownership changed');
    const { needsVerification: _verify, ...rest } = stored;
    store.put({ ...rest, sentAt: now });
  });
}

/** Extends a task's lease while this owner still runs it. */
export async function renewTaskLease(name: string, task: SyncTask, now = Date.now()): Promise<boolean> {
  return runLocalTransaction(name, ['tasks'], 'readwrite', async (tx) => {
    const store = tx.objectStore('tasks');
    const stored = (await idbRequest(store.get(task.id))) as SyncTask | undefined;
    if (!ownedBy(stored, task)) return false;
    store.put({ ...stored, leaseUntil: now + TASK_LEASE_MS });
    return true;
  });
}

function settleEntity(entity: LocalEntity, task: SyncTask, failure: TaskFailure | undefined, result: unknown): void {
  const success = failure === undefined;
  if (task.operation === 'book.delete' && (success || failure.code === '210002')) entity.deletionConfirmed = true;
  clearDirty(entity, task);
  if (!success) return;
  const reply = result && typeof result === 'object' ? (result as Record<string, unknown>) : {};
  if (task.operation === 'book.metadata') entity.value = { ...entity.value, synced: true };
  if (task.operation === 'group.create' && reply.groupId !== undefined && reply.groupId !== null) {
    entity.remoteId = String(reply.groupId);
  }
  if (task.operation === 'mark.create' && reply.noteId !== undefined && reply.noteId !== null) {
    entity.remoteId = String(reply.noteId);
  }
}

/** Ends a task this owner runs; a task lost to another owner or version is left alone. */
export async function completeTask(
  name: string,
  task: SyncTask,
  failure?: TaskFailure,
  result?: unknown,
  now = Date.now(),
): Promise<boolean> {
  const store: EntityStore = task.store;
  const completed = await runLocalTransaction(name, [...storesToWrite(store), 'tasks', 'checkpoints'], 'readwrite', async (tx) => {
    const tasks = tx.objectStore('tasks');
    const stored = (await idbRequest(tasks.get(task.id))) as SyncTask | undefined;
    if (!ownedBy(stored, task) || stored.version !== task.version) return false;

    if (failure && failure.status !== 'discarded') {
      const { owner: _owner, leaseUntil: _lease, ...rest } = stored;
      tasks.put({
        ...rest,
        status: failure.status,
        error: failure.message,
        errorCode: failure.code,
        due: failure.due ?? now,
        attempts: stored.attempts + 1,
      });
      return true;
    }

    tasks.delete(task.id);
    const checkpoints = tx.objectStore('checkpoints');
    checkpoints.delete(`wire:${task.id}`);
    const entities = tx.objectStore(store);
    const entity = (await idbRequest(entities.get(task.entity))) as LocalEntity | undefined;
    if (entity) {
      // Settling replaces the value and flags, never changes them in place.
      const before = { ...entity };
      settleEntity(entity, stored, failure, result);
      putEntityRecord(tx, store, entity, before);
    }
    checkpoints.put(
      failure
        ? { id: `discarded:${task.id}`, value: { completedAt: now, errorCode: failure.code } }
        : { id: `done:${task.id}`, value: { completedAt: now } },
    );
    return true;
  });
  if (completed) {
    notifyLocalChange(name, { tasks: [task.id], [store]: [task.entity], checkpoints: [`wire:${task.id}`, `done:${task.id}`, `discarded:${task.id}`] });
  }
  return completed;
}

export async function retryFailedTasks(name: string = getCurrentDatabase()): Promise<void> {
  const changed = await runLocalTransaction(name, ['tasks'], 'readwrite', async (tx) => {
    const store = tx.objectStore('tasks');
    const byStatus = store.index('status');
    const tasks = (await Promise.all([idbRequest(byStatus.getAll(inStatus('failed'))), idbRequest(byStatus.getAll(inStatus('retry')))])).flat() as SyncTask[];
    for (const t of tasks) {
      const { error: _error, errorCode: _code, ...rest } = t;
      store.put({ ...rest, status: 'pending', due: 0 });
    }
    return tasks.map((t) => t.id);
  });
  if (changed.length > 0) notifyLocalChange(name, { tasks: changed });
}
