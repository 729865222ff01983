// The one write path that records local changes and queues them for the service.
import { changeRecorder, idbRequest, notifyLocalChange, runLocalTransaction } from './connection.ts';
import { putEntityRecord } from './entities.ts';
import {
  GUEST_DATABASE,
  type Checkpoint,
  type EntityStore,
  type LocalEntity,
  type Mutation,
  type StoreName,
  type SyncTask,
} from './schema.ts';

const MUTATION_STORES: StoreName[] = [
  'books',
  'positions',
  'marks',
  'groups',
  'settings',
  'tasks',
  'cursors',
  'checkpoints',
  'files',
  'countedMarks',
];
const CREATION_OPERATIONS = new Set(['book.metadata', 'group.create', 'mark.create']);
const PROGRESS_DELAY_MS = 300;
const MAX_ENTITY_READS = 32;
// About how many keys one read of a store's keys answers in the time of one request.
const KEYS_PER_REQUEST = 40;

type Entity = LocalEntity<Record<string, unknown>>;

const entityKey = (store: EntityStore, id: string) => `${store}\u0000${id}`;

function bodyMentionsBook(body: unknown, bookId: string): boolean {
  const items = Array.isArray(body) ? body : [body];
  return items.some((item) => !!item && typeof item === 'object' && (item as { bookId?: unknown }).bookId === bookId);
}

function objectField(value: unknown, field: string): unknown {
  return value && typeof value === 'object' ? (value as Record<string, unknown>)[field] : undefined;
}

// Returns the same object when nothing matched, so unchanged tasks are not rewritten.
function clearGroupId<T>(value: T, groupId: string): T {
  if (Array.isArray(value)) {
    let changed = false;
    const next = value.map((item) => {
      const cleared = clearGroupId(item, groupId);
      if (cleared !== item) changed = true;
      return cleared;
    });
    return (changed ? next : value) as T;
  }
  if (!value || typeof value !== 'object') return value;
  let changed = false;
  const next: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    const cleared = key === 'groupId' && item === groupId ? '' : clearGroupId(item, groupId);
    if (cleared !== item) changed = true;
    next[key] = cleared;
  }
  return (changed ? next : value) as T;
}

export async function applyLocalMutations(
  name: string,
  mutations: readonly Mutation[],
  checkpoint?: Checkpoint,
): Promise<void> {
  const guest = (name || GUEST_DATABASE) === GUEST_DATABASE;
  const recorder = changeRecorder();
  const applied = await runLocalTransaction(name, MUTATION_STORES, 'readwrite', async (tx) => {
    const checkpoints = tx.objectStore('checkpoints');
    const taskStore = tx.objectStore('tasks');
    if (checkpoint?.fingerprint !== undefined) {
      const stored = (await idbRequest(checkpoints.get(checkpoint.id))) as Checkpoint | undefined;
      if (stored?.fingerprint === checkpoint.fingerprint) return false;
    }

    // All reads are issued at once; later mutations see the batch's own writes.
    // A request costs as much as many keys: where a batch touches a good part
    // of a store, its keys are read first and only records that exist are asked for.
    const idsOf = new Map<EntityStore, Set<string>>();
    for (const m of mutations) idsOf.set(m.store, (idsOf.get(m.store) ?? new Set()).add(m.id));
    const storedKeys = new Map<EntityStore, Promise<Set<IDBValidKey> | null>>();
    for (const [store, ids] of idsOf) {
      if (ids.size <= MAX_ENTITY_READS) continue;
      const records = tx.objectStore(store);
      storedKeys.set(
        store,
        idbRequest(records.count()).then((count) =>
          count > KEYS_PER_REQUEST * ids.size ? null : idbRequest(records.getAllKeys()).then((keys) => new Set(keys)),
        ),
      );
    }
    const reads = new Map<string, Promise<Entity | undefined>>();
    for (const m of mutations) {
      const key = entityKey(m.store, m.id);
      if (reads.has(key)) continue;
      const get = () => idbRequest(tx.objectStore(m.store).get(m.id)) as Promise<Entity | undefined>;
      const keys = storedKeys.get(m.store);
      reads.set(key, keys ? keys.then((stored) => (!stored || stored.has(m.id) ? get() : undefined)) : get());
    }
    const sequenceRead = idbRequest(checkpoints.get('sequence')) as Promise<Checkpoint | undefined>;
    const written = new Map<string, Entity>();
    const read = async (store: EntityStore, id: string) => {
      const key = entityKey(store, id);
      return written.has(key) ? written.get(key) : await reads.get(key);
    };
    // `before`: the record the batch read or wrote last under this key, for the mark's counted key.
    const write = (store: EntityStore, entity: Entity, before?: Entity | null) => {
      putEntityRecord(tx, store, entity, before);
      recorder.add(store, entity.id);
      written.set(entityKey(store, entity.id), entity);
    };

    // The queue as far as this batch has read it: one entity's tasks through
    // the index, the whole queue only where a change can touch any task.
    const tasks = new Map<string, SyncTask>();
    // The same tasks by their entity, so that a large batch does not search the queue per mutation.
    const byEntity = new Map<string, Map<string, SyncTask>>();
    const index = (task: SyncTask) => {
      const key = entityKey(task.store, task.entity);
      const own = byEntity.get(key) ?? new Map<string, SyncTask>();
      own.set(task.id, task);
      byEntity.set(key, own);
    };
    const unindex = (task: SyncTask | undefined) => task && byEntity.get(entityKey(task.store, task.entity))?.delete(task.id);
    const removed = new Set<string>();
    const entitiesRead = new Set<string>();
    let allRead = false;
    // A read issued before this batch's own task writes must not undo them.
    const take = (read: SyncTask[]) => {
      for (const t of read) {
        if (tasks.has(t.id) || removed.has(t.id)) continue;
        tasks.set(t.id, t);
        index(t);
      }
    };
    const loadTasks = async () => {
      if (!allRead) {
        take((await idbRequest(taskStore.getAll())) as SyncTask[]);
        allRead = true;
      }
      return tasks;
    };
    const entityReads = new Map<string, Promise<SyncTask[]>>();
    const entityTasks = async (store: EntityStore, id: string) => {
      const key = entityKey(store, id);
      if (!allRead && !entitiesRead.has(key)) {
        const pending = entityReads.get(key) ?? (idbRequest(taskStore.index('entity').getAll([store, id])) as Promise<SyncTask[]>);
        take(await pending);
        entitiesRead.add(key);
      }
      return [...(byEntity.get(key)?.values() ?? [])];
    };
    // A large batch reads the queue once; a small one asks the index for each
    // entity, all at once, like the entity reads above.
    const queuedKeys = new Set(mutations.filter((m) => m.operation).map((m) => entityKey(m.store, m.id)));
    if (queuedKeys.size > MAX_ENTITY_READS) await loadTasks();
    else {
      for (const m of mutations) {
        const key = entityKey(m.store, m.id);
        if (m.operation && !entityReads.has(key)) {
          entityReads.set(key, idbRequest(taskStore.index('entity').getAll([m.store, m.id])) as Promise<SyncTask[]>);
        }
      }
    }
    const removeTask = (all: Map<string, SyncTask>, id: string) => {
      unindex(all.get(id));
      all.delete(id);
      removed.add(id);
      taskStore.delete(id);
      checkpoints.delete(`wire:${id}`);
      recorder.add('tasks', id);
      recorder.add('checkpoints', `wire:${id}`);
    };
    const putTask = (all: Map<string, SyncTask>, task: SyncTask) => {
      unindex(all.get(task.id));
      all.set(task.id, task);
      index(task);
      taskStore.put(task);
      recorder.add('tasks', task.id);
    };

    let sequence = Number((await sequenceRead)?.value) || 0;
    const startSequence = sequence;
    const created = new Set<string>();

    for (const m of mutations) {
      if (m.file) {
        tx.objectStore('files').put(m.file);
        recorder.add('files', m.file.path);
      }
      const key = entityKey(m.store, m.id);
      const existing = await read(m.store, m.id);
      if (m.ifAbsent && existing) continue;
      if (m.requiresCreated && !created.has(key)) continue;
      if (!existing) created.add(key);

      const version = Math.max(Date.now(), sequence + 1);
      sequence = version;

      const operation = m.operation;
      const queued =
        !!operation &&
        !existing?.value.localOnly &&
        (!guest || operation.startsWith('file.') || m.payload?.guestConversion === true);

      const dirty = { ...(existing?.dirty ?? {}) };
      if (queued) {
        for (const field of Object.keys(m.patch)) dirty[field] = version;
      } else if (existing?.dirty.coverSource !== undefined && 'remoteCoverImageUrl' in m.patch) {
        dirty.remoteCoverImageUrl = existing.dirty.coverSource;
      }

      const deleted = m.deleted ?? existing?.deleted ?? false;
      const entity: Entity = {
        id: m.id,
        ...(existing?.remoteId !== undefined ? { remoteId: existing.remoteId } : {}),
        value: { ...(existing?.value ?? {}), ...m.patch },
        dirty,
        deleted,
        ...(deleted && existing?.deletionConfirmed !== undefined ? { deletionConfirmed: existing.deletionConfirmed } : {}),
      };
      write(m.store, entity, existing ?? null);

      const groupId = entity.value.groupId;
      if (m.store === 'groups' && m.deleted === true && typeof groupId === 'string' && groupId) {
        const books = (await idbRequest(tx.objectStore('books').getAll())) as Entity[];
        for (const stored of books) {
          const book = written.get(entityKey('books', stored.id)) ?? stored;
          if (book.value.groupId === groupId) write('books', { ...book, value: { ...book.value, groupId: '' } });
        }
        const all = await loadTasks();
        for (const task of [...all.values()]) {
          if (task.entity === m.id || task.sentAt) continue;
          const request = clearGroupId(task.request, groupId);
          const payload = clearGroupId(task.payload, groupId);
          if (request !== task.request || payload !== task.payload) putTask(all, { ...task, request, payload });
        }
      }

      if (!queued) continue;

      if (m.deleted === true) {
        const own = await entityTasks(m.store, m.id);
        // The service never heard of it: forget it without telling the service.
        const neverSent = own.some((t) => CREATION_OPERATIONS.has(t.operation) && !t.sentAt);
        if (neverSent) {
          for (const t of own) removeTask(tasks, t.id);
          write(m.store, { id: m.id, value: entity.value, dirty: {}, deleted: true }, entity);
        }
        const bookId = entity.value.bookId;
        if (m.store === 'books' && typeof bookId === 'string' && bookId) {
          const all = await loadTasks();
          for (const t of [...all.values()]) {
            const unsentOfBook =
              !t.sentAt && (bodyMentionsBook(t.request?.body, bookId) || t.payload?.bookId === bookId);
            // A running transfer notices at its next currency check.
            const transferOfBook =
              t.operation.startsWith('file.') &&
              (objectField(t.payload?.book, 'bookId') === bookId || t.payload?.bookId === bookId);
            if (unsentOfBook || transferOfBook) removeTask(all, t.id);
          }
        }
        if (neverSent) continue;
      }

      const coalesced =
        m.coalesce === false
          ? undefined
          : (await entityTasks(m.store, m.id)).find(
              (t) =>
                t.operation === operation &&
                !t.sentAt &&
                (t.status === 'pending' || t.status === 'retry'),
            );
      const now = Date.now();
      const task: SyncTask = {
        id: coalesced?.id ?? crypto.randomUUID(),
        entity: m.id,
        store: m.store,
        operation: operation!,
        // The store keeps its own copy: put() clones at once.
        ...(m.request ? { request: m.request } : {}),
        payload: m.payload ?? m.patch,
        version,
        status: 'pending',
        attempts: 0,
        due: operation === 'progress' ? now + PROGRESS_DELAY_MS : now,
        createdAt: coalesced?.createdAt ?? now,
        ambiguous: m.ambiguous ?? false,
        fields: [...new Set([...(coalesced?.fields ?? []), ...Object.keys(m.patch)])],
      };
      // The superseded request's wire record must not be replayed.
      if (coalesced) {
        checkpoints.delete(`wire:${coalesced.id}`);
        recorder.add('checkpoints', `wire:${coalesced.id}`);
      }
      putTask(tasks, task);
    }

    if (sequence !== startSequence) {
      checkpoints.put({ id: 'sequence', value: sequence });
      recorder.add('checkpoints', 'sequence');
    }
    if (checkpoint) {
      checkpoints.put(checkpoint);
      recorder.add('checkpoints', checkpoint.id);
    }
    return true;
  });
  if (applied) notifyLocalChange(name, recorder.changes());
}
