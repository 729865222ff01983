// Plain reads and writes of entity records.
import { idbRequest, notifyLocalChange, runLocalTransaction } from './connection.ts';
import { writeCountedMark } from './noteCounts.ts';
import type { EntityStore, LocalEntity, StoreName } from './schema.ts';

/** The stores a write of `store`'s entities covers: a mark's count is written with it. */
export function storesToWrite(store: EntityStore): StoreName[] {
  return store === 'marks' ? ['marks', 'countedMarks'] : [store];
}

type Stored = LocalEntity<Record<string, unknown>>;

/**
 * Puts an entity in `tx`, which must cover `storesToWrite(store)`. `before` is
 * the stored record it replaces, null when there is none, absent when unread.
 */
export function putEntityRecord<T>(
  tx: IDBTransaction,
  store: EntityStore,
  entity: LocalEntity<T>,
  before?: LocalEntity<T> | null,
): IDBRequest<IDBValidKey> {
  const request = tx.objectStore(store).put(entity);
  if (store === 'marks') writeCountedMark(tx, entity as Stored, before as Stored | null | undefined);
  return request;
}

export function getEntity<T = Record<string, unknown>>(
  name: string,
  store: EntityStore,
  id: string,
): Promise<LocalEntity<T> | undefined> {
  return runLocalTransaction(name, [store], 'readonly', (tx) =>
    idbRequest(tx.objectStore(store).get(id) as IDBRequest<LocalEntity<T> | undefined>),
  );
}

export function getAllEntities<T = Record<string, unknown>>(name: string, store: EntityStore): Promise<LocalEntity<T>[]> {
  return runLocalTransaction(name, [store], 'readonly', (tx) =>
    idbRequest(tx.objectStore(store).getAll() as IDBRequest<LocalEntity<T>[]>),
  );
}

export async function putEntity<T>(name: string, store: EntityStore, entity: LocalEntity<T>): Promise<void> {
  const copy = structuredClone(entity);
  await runLocalTransaction(name, storesToWrite(store), 'readwrite', (tx) => idbRequest(putEntityRecord(tx, store, copy)));
  notifyLocalChange(name, { [store]: [copy.id] });
}

export async function listStoreValues<T extends object = Record<string, unknown>>(
  name: string,
  store: EntityStore,
): Promise<Array<T & { localId: string }>> {
  const entities = await getAllEntities<T>(name, store);
  return entities.filter((e) => !e.deleted).map((e) => ({ ...e.value, localId: e.id }));
}
