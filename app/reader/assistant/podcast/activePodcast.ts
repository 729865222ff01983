// The podcast the assistant button's bar follows: the newest of this book
// still being made (pending, or playable while it goes on).
import type { PodcastRecord } from '@/core/podcasts';

export function newestActivePodcast(records: Readonly<Record<string, PodcastRecord>>, bookId: string): PodcastRecord | null {
  if (!bookId) return null;
  let newest: PodcastRecord | null = null;
  for (const record of Object.values(records)) {
    if (String(record.bookId ?? '') !== bookId || (record.status !== 'pending' && record.status !== 'partial')) continue;
    if (!newest || (record.createdAt ?? 0) > (newest.createdAt ?? 0)) newest = record;
  }
  return newest;
}

/** The bar's width in percent: the record's progress within 0..100. */
export function podcastBarPercent(record: PodcastRecord): number {
  const value = Number(record.progress);
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
}
