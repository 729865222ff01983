// Opening, tracking and deleting the per-profile databases.
import { countStoredMarks } from './noteCounts.ts';
import { DB_VERSION, GUEST_DATABASE, INDEXES, KEY_PATHS, STORES, type StoreName } from './schema.ts';

export const CLEARING_MESSAGE = 'Session data is being cleared.';
export const UPGRADE_BLOCKED_MESSAGE = 'Close other windows before upgrading local storage.';
export const CLEAR_FAILED_MESSAGE = 'Could not clear local data.';
export const CLEAR_BLOCKED_MESSAGE = 'Close other Folivox windows and retry clearing local data.';
export const ABORTED_MESSAGE = 'Local transaction aborted';

const connections = new Map<string, Promise<IDBDatabase>>();
// Kept for the document's life: a reload is the only way back after logout.
const clearing = new Set<string>();
const tracked = new Set<Promise<unknown>>();
/** The keys a committed transaction wrote (put or deleted), per store. */
export type LocalChanges = Partial<Record<StoreName, readonly IDBValidKey[]>>;
/** `changes` is absent when the writer does not say what it wrote. */
export type LocalChangeListener = (databaseName: string, changes?: LocalChanges) => void;

const listeners = new Set<LocalChangeListener>();

export function databaseName(name: string | null | undefined): string {
  return name ? name : GUEST_DATABASE;
}

// The stored user is read once and kept: core/auth announces every profile
// switch it writes (sign-in, sign-out, guest); another window's write of it
// arrives as a storage event.
const USER_KEY = 'user';
let current: string | null = null;
let watching = false;

function databaseOfUser(text: string | null): string {
  if (!text) return GUEST_DATABASE;
  try {
    const user: unknown = JSON.parse(text);
    const userId = user && typeof user === 'object' ? (user as { userId?: unknown }).userId : undefined;
    return typeof userId === 'string' && userId ? userId : GUEST_DATABASE;
  } catch {
    return GUEST_DATABASE;
  }
}

function readCurrentDatabase(): string {
  try {
    return databaseOfUser(globalThis.localStorage?.getItem(USER_KEY) ?? null);
  } catch {
    return GUEST_DATABASE;
  }
}

export function getCurrentDatabase(): string {
  if (!watching && typeof globalThis.addEventListener === 'function') {
    watching = true;
    globalThis.addEventListener('storage', (event) => {
      if (event.key === USER_KEY || event.key === null) announceProfileSwitch();
    });
  }
  current ??= readCurrentDatabase();
  return current;
}

/** Says that the stored user was written: the next `getCurrentDatabase` reads it again. */
export function announceProfileSwitch(): void {
  current = null;
}

export function idbRequest<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(ABORTED_MESSAGE));
  });
}

function refuseClearing(name: string): void {
  if (clearing.has(name)) throw new Error(CLEARING_MESSAGE);
}

// Adds what an older version lacks; records are never rewritten, the store
// indexes the ones it holds when an index is created, and the counted marks
// are computed from the stored marks when their store is made.
function upgradeSchema(database: IDBDatabase, tx: IDBTransaction): void {
  const counted = database.objectStoreNames.contains('countedMarks');
  for (const name of STORES) {
    const store = database.objectStoreNames.contains(name)
      ? tx.objectStore(name)
      : database.createObjectStore(name, { keyPath: KEY_PATHS[name] });
    for (const index of INDEXES[name] ?? []) {
      if (!store.indexNames.contains(index.name)) store.createIndex(index.name, index.keyPath);
    }
  }
  if (!counted) countStoredMarks(tx);
}

export function openProfileDatabase(name: string): Promise<IDBDatabase> {
  const db = databaseName(name);
  if (clearing.has(db)) return Promise.reject(new Error(CLEARING_MESSAGE));
  const cached = connections.get(db);
  if (cached) return cached;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    let settled = false;
    const request = indexedDB.open(db, DB_VERSION);
    request.onupgradeneeded = () => upgradeSchema(request.result, request.transaction!);
    request.onsuccess = () => {
      const database = request.result;
      // An open that was blocked and gave up has no owner any more.
      if (settled) {
        database.close();
        return;
      }
      settled = true;
      database.onversionchange = () => {
        database.close();
        if (connections.get(db) === opening) connections.delete(db);
      };
      resolve(database);
    };
    request.onerror = () => {
      if (connections.get(db) === opening) connections.delete(db);
      if (settled) return;
      settled = true;
      reject(request.error ?? new Error(UPGRADE_BLOCKED_MESSAGE));
    };
    request.onblocked = () => {
      if (connections.get(db) === opening) connections.delete(db);
      if (settled) return;
      settled = true;
      reject(new Error(UPGRADE_BLOCKED_MESSAGE));
    };
  });
  connections.set(db, opening);
  return opening;
}

function track<T>(promise: Promise<T>): Promise<T> {
  tracked.add(promise);
  const forget = () => tracked.delete(promise);
  promise.then(forget, forget);
  return promise;
}

export function runLocalTransaction<T>(
  name: string,
  stores: readonly StoreName[],
  mode: IDBTransactionMode,
  work: (tx: IDBTransaction) => Promise<T> | T,
): Promise<T> {
  return track(
    (async () => {
      const db = databaseName(name);
      refuseClearing(db);
      const database = await openProfileDatabase(db);
      refuseClearing(db);
      return inTransaction(database.transaction([...stores], mode), work);
    })(),
  );
}

function inTransaction<T>(tx: IDBTransaction, work: (tx: IDBTransaction) => Promise<T> | T): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let failure: { error: unknown } | null = null;
    let outcome: Promise<T>;
    const fail = (error: unknown) => {
      failure ??= { error };
      try {
        tx.abort();
      } catch {
        // Already finishing: onabort or oncomplete settles the promise.
      }
    };
    // The work may settle after the commit only if it awaited something other
    // than the store; its own failure then still reaches the caller.
    tx.oncomplete = () => outcome.then(resolve, reject);
    tx.onabort = () => reject(failure ? failure.error : (tx.error ?? new Error(ABORTED_MESSAGE)));
    try {
      outcome = Promise.resolve(work(tx));
    } catch (error) {
      outcome = Promise.reject(error);
    }
    outcome.catch(fail);
  });
}

export async function waitLocalTransactions(): Promise<void> {
  while (tracked.size > 0) await Promise.allSettled([...tracked]);
}

export function markDatabasesClearing(names: readonly string[]): void {
  for (const name of names) clearing.add(databaseName(name));
}

export async function deleteProfileDatabase(name: string): Promise<void> {
  const db = databaseName(name);
  const cached = connections.get(db);
  connections.delete(db);
  if (cached) {
    try {
      (await cached).close();
    } catch {
      // A failed open holds no connection.
    }
  }
  await new Promise<void>((resolve, reject) => {
    const request = indexedDB.deleteDatabase(db);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(CLEAR_FAILED_MESSAGE));
    request.onblocked = () => reject(new Error(CLEAR_BLOCKED_MESSAGE));
  });
}

export function subscribeLocalChanges(listener: LocalChangeListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyLocalChange(name: string, changes?: LocalChanges): void {
  const db = databaseName(name);
  for (const listener of [...listeners]) {
    try {
      listener(db, changes);
    } catch (error) {
      console.error('Local change listener failed:', error);
    }
  }
}

/** Collects the keys a transaction writes, for `notifyLocalChange`. */
export function changeRecorder() {
  const written = new Map<StoreName, Set<IDBValidKey>>();
  return {
    add(store: StoreName, key: IDBValidKey): void {
      const keys = written.get(store) ?? new Set<IDBValidKey>();
      keys.add(key);
      written.set(store, keys);
    },
    changes(): LocalChanges {
      return Object.fromEntries([...written].map(([store, keys]) => [store, [...keys]]));
    },
  };
}
