// The profile databases of the web view, as far as the sign-in needs them.
const clearing = new Set<string>();

export class DatabaseClearingError extends Error {
  constructor() {
    super('Session data is being cleared.');
    this.name = 'DatabaseClearingError';
  }
}

/** From now on, opening these databases fails. */
export function markDatabasesClearing(names: readonly string[]): void {
  for (const name of names) clearing.add(name);
}

/** Opening a database goes through here, so a cleared one is never opened again. */
export function openProfileDatabase(name: string, version?: number): Promise<IDBDatabase> {
  if (clearing.has(name)) return Promise.reject(new DatabaseClearingError());
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, version);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(`Opening ${name} failed`));
  });
}

export function deleteProfileDatabase(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.deleteDatabase(name);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error(`Deleting ${name} failed`));
  });
}
