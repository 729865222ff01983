// The font store: IndexedDB database `QuilloFontStorage` (version 1), store
// `fontFiles` keyed by the file's URL with an index by family.
export const FONT_DB_NAME = 'QuilloFontStorage';
export const FONT_DB_VERSION = 1;
export const FONT_STORE = 'fontFiles';

export type FontFormat = 'opentype' | 'truetype' | 'woff' | 'woff2' | 'svg';
export type FontFileStatus = 'downloading' | 'cached' | 'error';

export interface FontFileRecord {
  url: string;
  family: string;
  format: FontFormat;
  remoteId?: string | number;
  size?: number;
  platform?: string;
  blob?: Blob;
  status: FontFileStatus;
  progress: number;
  createdAt: number;
  updatedAt: number;
}

export interface FontStorage {
  get(url: string): Promise<FontFileRecord | undefined>;
  put(record: FontFileRecord): Promise<void>;
  byFamily(family: string): Promise<FontFileRecord[]>;
  all(): Promise<FontFileRecord[]>;
}

const request = <T>(req: IDBRequest<T>) =>
  new Promise<T>((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed'));
  });

function open(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(FONT_DB_NAME, FONT_DB_VERSION);
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(FONT_STORE)) {
        const store = db.createObjectStore(FONT_STORE, { keyPath: 'url' });
        store.createIndex('family', 'family', { unique: false });
      }
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error(`Cannot open ${FONT_DB_NAME}`));
    req.onblocked = () => reject(new Error(`${FONT_DB_NAME} is blocked`));
  });
}

export function createFontStorage(factory: IDBFactory = indexedDB): FontStorage {
  let db: Promise<IDBDatabase> | null = null;
  const store = async (mode: IDBTransactionMode) => {
    db ??= open(factory).catch((error: unknown) => {
      db = null;
      throw error;
    });
    return (await db).transaction(FONT_STORE, mode).objectStore(FONT_STORE);
  };
  return {
    get: async (url) => request((await store('readonly')).get(url) as IDBRequest<FontFileRecord | undefined>),
    put: async (record) => {
      await request((await store('readwrite')).put(record));
    },
    byFamily: async (family) => request((await store('readonly')).index('family').getAll(family) as IDBRequest<FontFileRecord[]>),
    all: async () => request((await store('readonly')).getAll() as IDBRequest<FontFileRecord[]>),
  };
}

let shared: FontStorage | null = null;
export const fontStorage = (): FontStorage => (shared ??= createFontStorage());
