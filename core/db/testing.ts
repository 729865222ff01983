// Helpers shared by the database tests.
import { idbRequest, runLocalTransaction } from './connection.ts';
import type { Checkpoint, StoreName, SyncTask } from './schema.ts';

let counter = 0;
// Connections and the clearing guard live for the module's life: each test
// takes a database of its own.
export function freshName(prefix = 'user'): string {
  counter += 1;
  return `${prefix}-${counter}-${Math.random().toString(36).slice(2, 8)}`;
}

export function readAll<T>(name: string, store: StoreName): Promise<T[]> {
  return runLocalTransaction(name, [store], 'readonly', (tx) => idbRequest(tx.objectStore(store).getAll()) as Promise<T[]>);
}

export function readOne<T>(name: string, store: StoreName, id: string): Promise<T | undefined> {
  return runLocalTransaction(name, [store], 'readonly', (tx) => idbRequest(tx.objectStore(store).get(id)) as Promise<T | undefined>);
}

export function seed(name: string, store: StoreName, records: readonly object[]): Promise<void> {
  return runLocalTransaction(name, [store], 'readwrite', (tx) => {
    for (const r of records) tx.objectStore(store).put(r);
  });
}

export const tasksOf = (name: string) => readAll<SyncTask>(name, 'tasks');
export const checkpointOf = (name: string, id: string) => readOne<Checkpoint>(name, 'checkpoints', id);

export function task(fields: Partial<SyncTask> & Pick<SyncTask, 'id' | 'entity' | 'operation'>): SyncTask {
  return {
    store: 'books',
    payload: {},
    version: 1,
    status: 'pending',
    attempts: 0,
    due: 0,
    createdAt: 0,
    fields: [],
    ...fields,
  };
}
