// The player's book card: the book the podcast was made from, in the reader.
import type { LibraryBook } from '@/core/db';
import type { PodcastRecord } from '@/core/podcasts';
import { openReader, router } from '@/core/router';
import { useLibraryStore } from '@/core/stores';
import { podcastPlayer } from './playerStore.ts';

const keyOf = (book: LibraryBook) => book.hash || String(book.bookId ?? '');

/** The shelf book to open: for a text or PDF book its converted EPUB (a derived book) when there is one. */
export function podcastSourceBook(library: readonly LibraryBook[], bookId: string | undefined): LibraryBook | undefined {
  if (!bookId) return undefined;
  const source = (b: LibraryBook) => (b as { sourceBookId?: string }).sourceBookId;
  const original = library.find((b) => !source(b) && b.bookId === bookId) ?? library.find((b) => b.bookId === bookId || source(b) === bookId);
  if (!original) return undefined;
  const format = String(original.format ?? '').toUpperCase();
  if (source(original) || (format !== 'TXT' && format !== 'PDF')) return original;
  const converted = library.find((b) => b.hash !== original.hash && source(b) === (original.bookId ?? bookId) && String(b.format ?? '').toUpperCase() === 'EPUB');
  return converted ?? original;
}

export async function openPodcastBook(record: PodcastRecord | null): Promise<void> {
  const book = podcastSourceBook(useLibraryStore.getState().library as LibraryBook[], record?.bookId);
  podcastPlayer.close();
  if (!book) return;
  const key = keyOf(book);
  const here = new URL(window.location.href);
  if (here.pathname === '/reader' && here.searchParams.get('ids') === key) return;
  openReader(router, key);
}
