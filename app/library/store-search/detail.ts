// The detail page's decisions: which item it shows, where its editions come
// from, which of them is the book, and what "read" does.
import { matchEdition } from './editions.ts';
import type { BookPreloader } from './preloader.ts';
import { initialProgress, reducePrecise } from './streamEvents.ts';
import type { OpenStoreStream } from './streams.ts';
import type { StoreBook } from './types.ts';

export const DETAIL_KEY = 'quillo-search-detail';
export const PRELOAD_CHECK_MS = 500;
export const PRELOAD_WAIT_MS = 20_000;
export const TITLE_IN_WARNING = 30;

export function readDetailItem(): StoreBook | null {
  try {
    const value: unknown = JSON.parse(sessionStorage.getItem(DETAIL_KEY) ?? 'null');
    if (!value || typeof value !== 'object' || typeof (value as StoreBook).title !== 'string') return null;
    return value as StoreBook;
  } catch {
    return null;
  }
}

export function writeDetailItem(item: StoreBook): void {
  sessionStorage.setItem(DETAIL_KEY, JSON.stringify(item));
}

export function dropDetailItem(): void {
  sessionStorage.removeItem(DETAIL_KEY);
}

export interface EditionQuery {
  stores: string[];
  size: number;
}

const sleep = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      resolve();
    });
  });

/** Every edition the advanced search finds; an error answers what came before it, or throws when nothing did. */
export function searchEditions(open: OpenStoreStream, item: StoreBook, query: EditionQuery, signal: AbortSignal): Promise<StoreBook[]> {
  return new Promise((resolve, reject) => {
    const progress = initialProgress();
    const stream = open(
      '/stores/books/advancedsearch',
      { title: item.title, author: item.author ?? '', stores: query.stores.join(','), size: String(query.size) },
      {
        onEvent(event) {
          reducePrecise(progress, event);
          if (!progress.ended) return;
          stream.close();
          resolve(progress.books);
        },
        onError: reject,
      },
    );
    signal.addEventListener('abort', () => {
      stream.close();
      resolve(progress.books);
    });
  });
}

/** A running preload is awaited (checked every 500 ms, at most 20 s); else the stores are searched. */
export async function editionsFor(
  item: StoreBook,
  deps: { preloader: BookPreloader; open: OpenStoreStream; query: EditionQuery },
  signal: AbortSignal,
): Promise<StoreBook[]> {
  const ready = deps.preloader.editionsOf(item.title);
  if (ready) return ready;
  const started = Date.now();
  while (deps.preloader.isRunning(item.title) && Date.now() - started < PRELOAD_WAIT_MS && !signal.aborted) {
    await sleep(PRELOAD_CHECK_MS, signal);
    const done = deps.preloader.editionsOf(item.title);
    if (done) return done;
  }
  if (signal.aborted) return [];
  return searchEditions(deps.open, item, deps.query, signal);
}

export interface EditionMatch {
  /** The book the read button stands for, or null: buy it elsewhere. */
  match: StoreBook | null;
  others: StoreBook[];
}

/** The match carries the recommendation's own title, author, cover, description and words. */
export function resolveEditions(item: StoreBook, editions: readonly StoreBook[]): EditionMatch {
  const edition = matchEdition(item, editions);
  if (!edition) return { match: null, others: [...editions] };
  const own: Partial<StoreBook> = {};
  for (const key of ['title', 'author', 'cover', 'description', 'recommendedWords'] as const) {
    if (item[key]) own[key] = item[key];
  }
  return { match: { ...edition, ...own }, others: editions.filter((e) => e !== edition) };
}

/** The outside store's search page for a title and author, or null without a setting. */
export function storeSearchUrl(template: string, item: Pick<StoreBook, 'title' | 'author'>): string | null {
  if (!template) return null;
  const query = [item.title, item.author].filter(Boolean).join(' ');
  return template.split('{query}').join(encodeURIComponent(query));
}

/** The details shown when at least two of them are known. */
export function detailFacts(item: StoreBook): Array<{ key: string; value: string }> | null {
  const file = [item.format, formatSize(item.fileSize)].filter(Boolean).join(' · ');
  const facts = [
    { key: 'find_books_publisher', value: String(item.publisher ?? '').trim() },
    { key: 'find_books_published', value: String(item.year ?? '').trim() },
    { key: 'find_books_file', value: file },
    { key: 'find_books_language', value: String(item.language ?? '').trim() },
  ].filter((f) => f.value);
  return facts.length >= 2 ? facts : null;
}

export function formatSize(size: unknown): string {
  const bytes = typeof size === 'number' ? size : typeof size === 'string' && /^\d+$/.test(size) ? Number(size) : NaN;
  if (!Number.isFinite(bytes)) return typeof size === 'string' ? size : '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

export const shortTitle = (title: string) => ([...title].length > TITLE_IN_WARNING ? [...title].slice(0, TITLE_IN_WARNING).join('') : title);
