// Plain reads and writes of entity records.
import { idbRequest, notifyLocalChange, runLocalTransaction } from './connection.ts';
import type { EntityStore, LocalEntity } from './schema.ts';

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
  await runLocalTransaction(name, [store], 'readwrite', (tx) => idbRequest(tx.objectStore(store).put(copy)));
  notifyLocalChange(name, { [store]: [copy.id] });
}

export async function listStoreValues<T extends object = Record<string, unknown>>(
  name: string,
  store: EntityStore,
): Promise<Array<T & { localId: string }>> {
  const entities = await getAllEntities<T>(name, store);
  return entities.filter((e) => !e.deleted).map((e) => ({ ...e.value, localId: e.id }));
}
