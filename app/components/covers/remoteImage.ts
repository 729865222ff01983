// Images of the service's public storage (book covers, avatars): fetched by
// the page itself without credentials, typed from their first bytes, kept in
// memory and, for covers, in the profile database.
import { buildSettings, httpsOrigin, serviceHostUrl } from '@/core/env';
import { getCurrentDatabase, readStoredCoverImage, storeCoverImage } from '@/core/db';
import { logger } from '@/core/logging';
import { CoverResourceCache, sharedCoverCache, type CoverResource } from './CoverResourceCache.ts';

export const IMAGE_TIMEOUT_MS = 15_000;
export const MAX_IMAGE_BYTES = 10_485_760;

export type ManagedKind = 'cover' | 'avatar' | 'image';

/**
 * Covers and avatars on the public object-storage host, and other pictures
 * there or on the static host; null for any other address, which the page
 * never loads: whoever wrote it would learn who reads what, and when.
 */
export function managedImageKind(address: string, host = buildSettings().objectStorageHost, staticHost = buildSettings().staticHost): ManagedKind | null {
  const url = serviceHostUrl(address, host, staticHost);
  if (!url) return null;
  if (url.origin === httpsOrigin(host)) {
    if (url.pathname.startsWith('/t/book_cover/')) return 'cover';
    if (url.pathname.startsWith('/t/avatar/')) return 'avatar';
  }
  return 'image';
}

const startsWith = (bytes: Uint8Array, prefix: readonly number[], at = 0) => prefix.every((b, i) => bytes[at + i] === b);

/** The image type the first bytes tell, else an image type the answer named, else null. */
export function imageTypeOf(bytes: Uint8Array, answered: string | null = null): string | null {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, [0x47, 0x49, 0x46, 0x38])) return 'image/gif';
  if (startsWith(bytes, [0x52, 0x49, 0x46, 0x46]) && startsWith(bytes, [0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
  if (startsWith(bytes, [0x66, 0x74, 0x79, 0x70], 4) && /^avi[fs]$/.test(String.fromCharCode(...bytes.subarray(8, 12)))) return 'image/avif';
  const type = (answered ?? '').split(';')[0]!.trim().toLowerCase();
  return type.startsWith('image/') ? type : null;
}

/** An error's text with every web address hidden, for the log. */
export const redactAddresses = (text: string) => text.replace(/\b(?:https?|wss?|blob|data):[^\s'"<>)]*/gi, '[IMAGE_URL]');

/** Fetches and checks one image; answers its bytes and type. */
export async function fetchImage(address: string, signal: AbortSignal, fetcher: typeof fetch = fetch): Promise<{ bytes: Uint8Array; type: string }> {
  const timer = new AbortController();
  const timeout = setTimeout(() => timer.abort(new Error('Image request timed out')), IMAGE_TIMEOUT_MS);
  const both = AbortSignal.any([signal, timer.signal]);
  try {
    const answer = await fetcher(address, { credentials: 'omit', signal: both });
    if (!answer.ok) throw new Error(`Image request failed: HTTP ${answer.status}`);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    const type = bytes.byteLength > 0 && bytes.byteLength <= MAX_IMAGE_BYTES ? imageTypeOf(bytes, answer.headers.get('content-type')) : null;
    if (!type) throw new Error('Invalid image response');
    return { bytes, type };
  } catch (error) {
    if (timer.signal.aborted && !signal.aborted) throw new Error('Image request timed out');
    throw error;
  } finally {
    clearTimeout(timeout);
  }
}

// Avatars and the other pictures are few and change with what is shown:
// nothing idle is kept.
const avatarCache = new CoverResourceCache(0);

const cacheOf = (kind: ManagedKind) => (kind === 'cover' ? sharedCoverCache : avatarCache);
const keyOf = (address: string) => `${getCurrentDatabase()}|${address}`;

async function load(address: string, kind: ManagedKind, signal: AbortSignal): Promise<CoverResource> {
  const database = getCurrentDatabase();
  try {
    const stored = kind === 'cover' ? await readStoredCoverImage(database, address) : null;
    const image = stored ? { bytes: stored.content, type: stored.type } : await fetchImage(address, signal);
    if (kind === 'cover' && !stored) {
      await storeCoverImage(database, { url: address, content: image.bytes, type: image.type, size: image.bytes.byteLength }).catch(() => false);
    }
    const url = URL.createObjectURL(new Blob([image.bytes as BlobPart], { type: image.type }));
    return { url, bytes: image.bytes.byteLength, owned: true };
  } catch (error) {
    logger.warn('image.load_failed', { transport: 'webview', error: redactAddresses(String((error as Error)?.message ?? error)) });
    throw error;
  }
}

/** Holds a managed image while a user shows it: answers its local URL; `release` gives it back. */
export function acquireManagedImage(address: string, kind: ManagedKind): { ready: Promise<string>; release(): void } {
  const cache = cacheOf(kind);
  const key = keyOf(address);
  const ready = cache.acquire(key, (signal) => load(address, kind, signal)).then((value) => value.url);
  return { ready, release: () => cache.release(key) };
}
