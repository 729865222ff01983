// The podcast speed, kept in the source book's configuration (`podcastRate`)
// when that book is open, else in the user cache.
import type { AppSettings } from '@/core/appService';
import { useSettingsStore } from '@/core/stores';
import { getCache, setCache } from '@/core/theme';
import { readerEnv } from '@/app/reader/env.ts';
import { useBookDataStore } from '@/app/reader/store/bookData.ts';

export const RATE_KEY = 'podcastRate';

const valid = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0.5 && value <= 3;

function openBookKey(bookId: string | undefined): string | null {
  if (!bookId) return null;
  for (const [key, data] of Object.entries(useBookDataStore.getState().booksData)) {
    const book = data?.book as { bookId?: string | null; sourceBookId?: string } | undefined;
    if (book && (book.bookId === bookId || book.sourceBookId === bookId)) return key;
  }
  return null;
}

export function readPodcastRate(bookId: string | undefined): number {
  const key = openBookKey(bookId);
  const fromBook = key ? (useBookDataStore.getState().getConfig(key) as Record<string, unknown> | null)?.[RATE_KEY] : undefined;
  if (valid(fromBook)) return fromBook;
  const cached = Number(getCache(RATE_KEY));
  return valid(cached) ? cached : 1;
}

export async function savePodcastRate(bookId: string | undefined, rate: number): Promise<void> {
  setCache(RATE_KEY, rate);
  const key = openBookKey(bookId);
  if (!key) return;
  const books = useBookDataStore.getState();
  const config = books.getConfig(key);
  if (!config) return;
  const next = { ...config, [RATE_KEY]: rate, updatedAt: Date.now() };
  books.setConfig(key, next);
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (settings) await books.saveConfig(readerEnv, key, next, settings);
}
