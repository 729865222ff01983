// Book-cover images of the service's storage, kept in the profile database so
// the shelf shows them offline. The store holds at most 256 images and
// 32 MiB; a new image pushes out the oldest others, never itself.
import { idbRequest, runLocalTransaction } from './connection.ts';

export interface StoredCoverImage {
  url: string;
  content: Uint8Array;
  type: string;
  size: number;
  storedAt: number;
}

export const COVER_STORE_MAX_RECORDS = 256;
export const COVER_STORE_MAX_BYTES = 33_554_432;

/** The stored image of `url`; null when absent, empty or unreadable. */
export async function readStoredCoverImage(name: string, url: string): Promise<StoredCoverImage | null> {
  try {
    const record = await runLocalTransaction(name, ['coverImages'], 'readonly', (tx) =>
      idbRequest(tx.objectStore('coverImages').get(url) as IDBRequest<StoredCoverImage | undefined>),
    );
    if (!record || !(record.content instanceof Uint8Array) || record.content.byteLength === 0 || typeof record.type !== 'string') return null;
    return record;
  } catch {
    return null;
  }
}

/** The records to remove, oldest first, so that `incoming` fits the limits. */
export function coverEvictions(
  stored: readonly Pick<StoredCoverImage, 'url' | 'size' | 'storedAt'>[],
  incoming: Pick<StoredCoverImage, 'url' | 'size'>,
): string[] {
  const others = stored.filter((record) => record.url !== incoming.url).sort((a, b) => a.storedAt - b.storedAt);
  let count = others.length + 1;
  let bytes = others.reduce((sum, record) => sum + (record.size || 0), 0) + incoming.size;
  const gone: string[] = [];
  for (const record of others) {
    if (count <= COVER_STORE_MAX_RECORDS && bytes <= COVER_STORE_MAX_BYTES) break;
    gone.push(record.url);
    count -= 1;
    bytes -= record.size || 0;
  }
  return gone;
}

/** Stores an image, first removing the oldest others past the limits; one larger than the whole store is not kept. */
export async function storeCoverImage(name: string, image: Omit<StoredCoverImage, 'storedAt'>, now = Date.now()): Promise<boolean> {
  if (image.size > COVER_STORE_MAX_BYTES) return false;
  await runLocalTransaction(name, ['coverImages'], 'readwrite', async (tx) => {
    const store = tx.objectStore('coverImages');
    const stored = (await idbRequest(store.getAll() as IDBRequest<StoredCoverImage[]>)).map(({ url, size, storedAt }) => ({ url, size, storedAt }));
    for (const url of coverEvictions(stored, image)) store.delete(url);
    await idbRequest(store.put({ ...image, storedAt: now }));
  });
  return true;
}
