// Editions of the first AI recommendations, searched ahead so that the
// detail page can match at once. One preloader per page; a new search or
// leaving the search stops it.
import { initialProgress, reducePrecise } from './streamEvents.ts';
import type { OpenStoreStream, StoreSubscription } from './streams.ts';
import type { StoreBook } from './types.ts';

export const PRELOAD_TITLES = 5;
export const PRELOAD_SPACING_MS = 500;

export interface PreloadQuery {
  stores: string[];
  size: number;
}

export const preloadKey = (title: string | undefined) => (title ?? '').trim();

export class BookPreloader {
  private timers: ReturnType<typeof setTimeout>[] = [];
  private streams = new Map<string, StoreSubscription>();
  private editions = new Map<string, StoreBook[]>();
  private running = new Set<string>();

  constructor(private readonly open: OpenStoreStream) {}

  start(items: readonly StoreBook[], query: PreloadQuery): void {
    this.stop();
    const titles: StoreBook[] = [];
    const seen = new Set<string>();
    for (const item of items) {
      const key = preloadKey(item.title);
      if (!key || seen.has(key)) continue;
      seen.add(key);
      titles.push(item);
      if (titles.length === PRELOAD_TITLES) break;
    }
    titles.forEach((item, i) => {
      this.timers.push(setTimeout(() => this.load(item, query), i * PRELOAD_SPACING_MS));
    });
  }

  private load(item: StoreBook, query: PreloadQuery): void {
    const key = preloadKey(item.title);
    this.running.add(key);
    const progress = initialProgress();
    const finish = () => {
      this.streams.get(key)?.close();
      this.streams.delete(key);
      this.running.delete(key);
      this.editions.set(key, progress.books);
    };
    const stream = this.open(
      '/stores/books/advancedsearch',
      { title: item.title, author: item.author ?? '', stores: query.stores.join(','), size: String(query.size) },
      {
        onEvent: (event) => {
          reducePrecise(progress, event);
          if (progress.ended) finish();
        },
        onError: finish,
      },
    );
    if (this.running.has(key)) this.streams.set(key, stream);
  }

  isRunning(title: string | undefined): boolean {
    return this.running.has(preloadKey(title));
  }

  /** The collected editions of a finished preload, else undefined. */
  editionsOf(title: string | undefined): StoreBook[] | undefined {
    return this.editions.get(preloadKey(title));
  }

  stop(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers = [];
    for (const stream of this.streams.values()) stream.close();
    this.streams.clear();
    this.running.clear();
    this.editions.clear();
  }
}
