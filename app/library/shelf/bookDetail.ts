// Before a book opens: the service's current record of it, merged into the
// shelf copy and the book's configuration. Guests and local books skip it.
import type { ShelfBook } from '@/core/db';
import { pathId } from '@/core/localFirst';
import { apiClient } from '@/core/net';
import { useLibraryStore } from '@/core/stores';

const FRESH_MS = 10_000;
const TIMEOUT_MS = 5_000;
export const DETAIL_TIMEOUT_MESSAGE = 'Book detail request timeout';

type Record_ = Record<string, unknown>;
type BookConfig = Record_ & { fraction?: number; location?: string | null; progressUpdatedAt?: number };

export interface DetailEnv {
  loadConfig(book: ShelfBook): Promise<BookConfig>;
  saveConfig(book: ShelfBook, config: BookConfig): Promise<void>;
  /** Patches open reader copies of the book. */
  updateReaders?(book: ShelfBook, config: BookConfig): void;
  /** GET /api/bookshelves/books/<id>; stands in for tests. */
  request?(id: string, signal: AbortSignal): Promise<{ code?: unknown; data?: Record_ }>;
  now?(): number;
}

interface Resolved {
  time: number;
  book: ShelfBook;
  config: BookConfig;
  record: Record_;
}

const resolved = new Map<string, Resolved>();
const failures = new Map<string, number>();
const inFlight = new Map<string, Promise<ShelfBook>>();

export function resetBookDetailCaches(): void {
  resolved.clear();
  failures.clear();
  inFlight.clear();
  prefetched.clear();
}

const refreshKey = (book: ShelfBook) => `${book.sourceBookId ?? book.bookId}:${book.hash}`;

/** Service times: seconds below 10^12, milliseconds above, texts as dates. */
export function serviceTime(value: unknown): number | undefined {
  if (value === null || value === undefined || value === '') return undefined;
  const number = typeof value === 'number' ? value : /^\d+(\.\d+)?$/.test(String(value)) ? Number(value) : NaN;
  if (Number.isFinite(number)) return number < 1_000_000_000_000 ? number * 1000 : number;
  const parsed = Date.parse(String(value));
  return Number.isFinite(parsed) ? parsed : undefined;
}

export function remoteProgressTime(record: Record_): number {
  return serviceTime(record.lastReadAt) ?? serviceTime(record.updatedAt ?? record.updated_at) ?? 0;
}

export function isSameProgress(a: unknown, b: unknown): boolean {
  return a !== null && a !== undefined && b !== null && b !== undefined && a !== '' && b !== '' && Number(a) === Number(b);
}

function signedIn(): boolean {
  try {
    const user = JSON.parse(window.localStorage.getItem('user') ?? 'null') as { userId?: unknown } | null;
    return !!user?.userId;
  } catch {
    return false;
  }
}

function defaultRequest(id: string, signal: AbortSignal) {
  return apiClient.get(`/api/bookshelves/books/${pathId(id)}`, { signal, silent: true }) as unknown as Promise<{ code?: unknown; data?: Record_ }>;
}

function withTimeout<T>(run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      controller.abort();
      reject(new Error(DETAIL_TIMEOUT_MESSAGE));
    }, TIMEOUT_MS);
    run(controller.signal).then(
      (value) => (clearTimeout(timer), resolve(value)),
      (error) => (clearTimeout(timer), reject(error)),
    );
  });
}

const isPdf = (book: ShelfBook) => String(book.format ?? '').toUpperCase() === 'PDF';

function siblingOf(library: readonly ShelfBook[], book: ShelfBook): ShelfBook | undefined {
  if (book.sourceBookId) return library.find((b) => !b.sourceBookId && b.bookId === book.sourceBookId);
  return library.find((b) => !!b.sourceBookId && b.bookId === book.bookId && b.hash !== book.hash);
}

const FIELDS = ['title', 'author', 'status', 'sourceFileType', 'sourceFileMd5', 'icon', 'pinned', 'pinTime'] as const;
const TIMES: [string, string][] = [
  ['lastReadAt', 'lastReadAt'],
  ['updatedAt', 'updated_at'],
  ['createdAt', 'created_at'],
  ['deletedAt', 'deleted_at'],
];

/** The record's metadata and progress over the shelf copy (and what the configuration becomes). */
export function mergeDetail(book: ShelfBook, record: Record_, config: BookConfig) {
  const merged: ShelfBook = { ...book };
  const out = merged as Record_;
  for (const field of FIELDS) if (record[field] !== undefined && record[field] !== null) out[field] = record[field];
  if (record.groupId !== undefined && record.groupId !== null) merged.groupId = String(record.groupId);
  if (typeof record.cover === 'string' && record.cover) {
    merged.remoteCoverImageUrl = record.cover;
    merged.coverImageUrl = record.cover;
  }
  for (const [field, alias] of TIMES) {
    const time = serviceTime(record[field] ?? record[alias]);
    if (time !== undefined) out[field] = time;
  }
  const pdf = isPdf(book);
  const numeric = typeof record.progress === 'number' ? record.progress : typeof record.progress === 'string' && record.progress !== '' && Number.isFinite(Number(record.progress)) ? Number(record.progress) : undefined;
  const hasProgress = record.currentPosition != null || numeric !== undefined;
  const remoteTime = remoteProgressTime(record);
  const localTime = Number(config.progressUpdatedAt) || 0;
  let nextConfig: BookConfig | null = null;
  if (hasProgress && localTime > remoteTime) {
    merged.fraction = typeof config.fraction === 'number' ? config.fraction : merged.fraction;
    if (pdf) delete merged.curLocation;
    else merged.curLocation = config.location ?? null;
  } else {
    if (numeric !== undefined) merged.fraction = numeric;
    if (!pdf && numeric !== undefined && isSameProgress(numeric, config.fraction) && config.location) merged.curLocation = config.location;
    else if (!pdf && record.currentPosition != null) merged.curLocation = String(record.currentPosition);
    else if (hasProgress || pdf) delete merged.curLocation;
  }
  if (hasProgress && remoteTime >= localTime) {
    nextConfig = { ...config, progressUpdatedAt: remoteTime };
    if (numeric !== undefined) nextConfig.fraction = numeric;
    const keep = !pdf && numeric !== undefined && isSameProgress(config.fraction, numeric);
    if (keep) nextConfig.location = config.location;
    else if (!pdf && numeric === undefined && record.currentPosition != null) nextConfig.location = String(record.currentPosition);
    else delete nextConfig.location;
  }
  return { merged, nextConfig, numeric, remoteTime };
}

function replaceIn(library: readonly ShelfBook[], book: ShelfBook): ShelfBook[] {
  return library.map((b) => (b.localId === book.localId || (b.hash === book.hash && b.bookId === book.bookId) ? book : b));
}

export async function syncBookDetail(env: DetailEnv, book: ShelfBook): Promise<ShelfBook> {
  if (!signedIn() || !book.bookId) return book;
  const now = env.now ?? Date.now;
  const key = refreshKey(book);
  const fresh = resolved.get(key);
  if (fresh && now() - fresh.time < FRESH_MS) {
    env.updateReaders?.(fresh.book, fresh.config);
    return fresh.book;
  }
  const failedAt = failures.get(key);
  if (failedAt !== undefined && now() - failedAt < FRESH_MS) return book;
  const running = inFlight.get(key);
  if (running) return running;
  const work = (async () => {
    let record: Record_ | undefined;
    try {
      const id = book.sourceBookId ?? book.bookId!;
      const answer = await withTimeout((signal) => (env.request ?? defaultRequest)(id, signal));
      if (String(answer?.code ?? '') !== '0' || !answer.data) throw new Error('No book detail');
      record = answer.data;
    } catch {
      failures.set(key, now());
      return book;
    }
    const config = await env.loadConfig(book);
    const library = useLibraryStore.getState().library;
    const sibling = siblingOf(library, book);
    const { merged, nextConfig, numeric, remoteTime } = mergeDetail(book, record, config);
    let finalConfig = config;
    let siblingCopy: ShelfBook | null = null;
    if (nextConfig) {
      finalConfig = nextConfig;
      await env.saveConfig(book, nextConfig);
      if (sibling) {
        const own = await env.loadConfig(sibling);
        const keep = !isPdf(sibling) && isSameProgress(own.fraction, numeric);
        const next: BookConfig = { ...own, progressUpdatedAt: remoteTime, ...(numeric !== undefined ? { fraction: numeric } : {}) };
        if (!keep) delete next.location;
        await env.saveConfig(sibling, next);
        siblingCopy = { ...sibling, ...(numeric !== undefined ? { fraction: numeric } : {}) };
        if (!keep) delete siblingCopy.curLocation;
      }
    }
    const store = useLibraryStore.getState();
    let list = replaceIn(store.library, merged);
    if (siblingCopy) list = replaceIn(list, siblingCopy);
    store.setLibrary(list);
    env.updateReaders?.(merged, finalConfig);
    resolved.set(key, { time: now(), book: merged, config: finalConfig, record });
    failures.delete(key);
    return merged;
  })();
  inFlight.set(key, work);
  try {
    return await work;
  } finally {
    inFlight.delete(key);
  }
}

const prefetched = new Map<string, { time: number; request: Promise<Record_ | null> }>();

/** The service record for the fallback: a fresh resolved one, else a (new) prefetch; null when it failed. */
function recordFor(book: ShelfBook, request: DetailEnv['request'], now: () => number): Promise<Record_ | null> {
  const key = refreshKey(book);
  const fresh = resolved.get(key);
  if (fresh && now() - fresh.time < FRESH_MS) return Promise.resolve(fresh.record);
  const earlier = prefetched.get(key);
  if (earlier && now() - earlier.time < FRESH_MS) return earlier.request;
  const id = book.sourceBookId ?? book.bookId;
  if (!id) return Promise.resolve(null);
  const run = withTimeout((signal) => (request ?? defaultRequest)(id, signal))
    .then((answer) => (String(answer?.code ?? '') === '0' && answer.data ? answer.data : null))
    .catch(() => null);
  prefetched.set(key, { time: now(), request: run });
  return run;
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

/** Where the file is according to the service record, for a second download attempt. */
export function fallbackAddress(book: ShelfBook, record: Record_): string {
  const epubUrl = textOf(record.epubUrl);
  const bookFile = textOf(record.bookFile);
  const sourceUrl = textOf(record.sourceUrl);
  const source = String(book.sourceFileType ?? '').toLowerCase();
  if (book.sourceBookId) return epubUrl;
  if (isPdf(book) && (!source || source === 'pdf')) return sourceUrl || (bookFile && bookFile !== epubUrl ? bookFile : '');
  if (source === 'txt') return sourceUrl;
  return bookFile || sourceUrl;
}

export interface FallbackDownloader {
  downloadBook(book: ShelfBook): Promise<void>;
}

/** Downloads the book; when that fails, once more from the address in the service record. Answers the copy downloaded. */
export async function downloadBookWithFallback(
  service: FallbackDownloader,
  book: ShelfBook,
  isCurrent: () => boolean = () => true,
  options: Pick<DetailEnv, 'request' | 'now'> = {},
): Promise<ShelfBook> {
  try {
    await service.downloadBook(book);
    return book;
  } catch (first) {
    if (!isCurrent()) throw first;
    const record = await recordFor(book, options.request, options.now ?? Date.now);
    const url = record ? fallbackAddress(book, record) : '';
    if (!url || url === book.url) throw first;
    const copy: ShelfBook = { ...book, url, ...(isPdf(book) ? { originalPdfUrl: url } : {}) };
    await service.downloadBook(copy);
    return copy;
  }
}
