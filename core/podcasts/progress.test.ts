import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { getChatRecord, replaceChatRecord } from '@/core/appService';
import { GUEST_DATABASE } from '@/core/db';
import { freshName } from '@/core/db/testing.ts';
import { getPodcastProgress, migratePodcastProgress, PROGRESS_RECORD_ID, resetPodcastProgress, resetProgressMemoryForTests, savePodcastProgress } from './progress.ts';

let db = freshName();
vi.mock('@/core/db', async (original) => ({ ...(await original<typeof import('@/core/db')>()), getCurrentDatabase: () => db }));

const stored = async (name: string) => {
  try {
    return (await getChatRecord(name, PROGRESS_RECORD_ID)).content;
  } catch {
    return [];
  }
};

describe('podcast progress', () => {
  beforeEach(() => {
    db = freshName();
    resetProgressMemoryForTests();
  });

  test('writes at most once a second unless forced; memory answers first', async () => {
    await savePodcastProgress('p1', 1000.7, false, 60_000, 10_000);
    await savePodcastProgress('p1', 1500, false, undefined, 10_500);
    expect(await stored(db)).toEqual([{ podcastId: 'p1', currentTimeMs: 1000, durationMs: 60_000, updatedAt: 10_000 }]);
    expect(await getPodcastProgress('p1')).toEqual({ currentTimeMs: 1500, durationMs: 60_000 });
    await savePodcastProgress('p1', 1600, true, undefined, 10_600);
    await savePodcastProgress('p1', 2000, false, undefined, 11_000);
    expect(await stored(db)).toMatchObject([{ currentTimeMs: 1600 }]);
    await savePodcastProgress('p1', 2700, false, undefined, 11_600);
    expect(await stored(db)).toMatchObject([{ currentTimeMs: 2700 }]);
    await resetPodcastProgress('p1');
    expect(await stored(db)).toMatchObject([{ currentTimeMs: 0 }]);
  });

  test('a stored entry newer than the one written is kept', async () => {
    await replaceChatRecord(db, PROGRESS_RECORD_ID, () => [{ podcastId: 'p1', currentTimeMs: 9000, durationMs: 1, updatedAt: 50_000 }]);
    await savePodcastProgress('p1', 100, true, 1, 40_000);
    expect(await stored(db)).toMatchObject([{ currentTimeMs: 9000 }]);
    resetProgressMemoryForTests();
    expect((await getPodcastProgress('p1')).currentTimeMs).toBe(9000);
  });

  test('the guest migration keeps the newer entry per podcast and empties the guest entry', async () => {
    await replaceChatRecord(GUEST_DATABASE, PROGRESS_RECORD_ID, () => [
      { podcastId: 'old', currentTimeMs: 1, durationMs: 9, updatedAt: 100 },
      { podcastId: 'new', currentTimeMs: 2, durationMs: 9, updatedAt: 300 },
      { podcastId: 'only', currentTimeMs: 3, durationMs: 9, updatedAt: 100 },
    ]);
    await replaceChatRecord(db, PROGRESS_RECORD_ID, () => [
      { podcastId: 'old', currentTimeMs: 10, durationMs: 9, updatedAt: 200 },
      { podcastId: 'new', currentTimeMs: 20, durationMs: 9, updatedAt: 200 },
    ]);
    await migratePodcastProgress(db);
    const byId = Object.fromEntries((await stored(db)).map((e) => [e.podcastId, e.currentTimeMs]));
    expect(byId).toEqual({ old: 10, new: 2, only: 3 });
    expect(await stored(GUEST_DATABASE)).toEqual([]);
    await migratePodcastProgress(db);
    expect(await stored(db)).toHaveLength(3);
  });
});
