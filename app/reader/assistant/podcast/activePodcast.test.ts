import { describe, expect, test } from 'vitest';
import type { PodcastRecord } from '@/core/podcasts';
import { newestActivePodcast, podcastBarPercent } from './activePodcast.ts';

const record = (localId: string, patch: Partial<PodcastRecord>): PodcastRecord => ({ localId, status: 'pending', progress: 0, playable: false, bookId: 'b1', ...patch });

describe('the assistant button podcast bar', () => {
  test('follows the newest pending or partial podcast of the book only', () => {
    const records = Object.fromEntries(
      [
        record('old', { createdAt: 1, progress: 40 }),
        record('partial', { createdAt: 5, status: 'partial', progress: 70 }),
        record('done', { createdAt: 9, status: 'success', progress: 100 }),
        record('failed', { createdAt: 8, status: 'failed' }),
        record('other-book', { createdAt: 10, bookId: 'b2' }),
      ].map((r) => [r.localId, r]),
    );
    expect(newestActivePodcast(records, 'b1')?.localId).toBe('partial');
    expect(newestActivePodcast(records, 'b3')).toBeNull();
    expect(newestActivePodcast(records, '')).toBeNull();
  });

  test.each([
    [35, 35],
    [-3, 0],
    [140, 100],
    [Number.NaN, 0],
  ])('progress %s draws %s %%', (progress, percent) => {
    expect(podcastBarPercent(record('r', { progress }))).toBe(percent);
  });
});
