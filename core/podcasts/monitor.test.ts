import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { getChatRecord } from '@/core/appService';
import { appEventBus, AppEvents } from '@/core/events';
import { freshName } from '@/core/db/testing.ts';
import { cachedRecords, loadRecordCache, saveRecords } from './cache.ts';
import { PodcastMonitor, POLL_INTERVAL_MS, type MonitorDeps } from './monitor.ts';
import { notifyPodcast, QUEUE_RECORD_ID, resetToasts, usePodcastToastStore } from './toasts.ts';
import type { PodcastStatusEntry } from './types.ts';

const session = new Map<string, string>();
Object.assign(globalThis, {
  sessionStorage: { getItem: (k: string) => session.get(k) ?? null, setItem: (k: string, v: string) => void session.set(k, v) },
});

let db = freshName();
vi.mock('@/core/db', async (original) => ({ ...(await original<typeof import('@/core/db')>()), getCurrentDatabase: () => db }));

const flush = () => new Promise((resolve) => setTimeout(resolve, 30));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('PodcastMonitor', () => {
  let monitor: PodcastMonitor;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    db = freshName();
    resetToasts();
    loadRecordCache(db);
  });
  afterEach(() => {
    monitor?.stop();
    vi.useRealTimers();
  });

  function start(deps: Partial<MonitorDeps>) {
    monitor = new PodcastMonitor({ profile: () => db, visible: () => true, getActivePodcasts: async () => [], queryPodcastStatus: async () => [], ...deps });
    monitor.start();
  }

  test('a repeated playable notification makes one toast and one queue entry', async () => {
    const playable: PodcastStatusEntry = { podcastId: 'p1', requestId: 'r1', state: 'PLAYABLE_GENERATING', title: 'Ready one' };
    saveRecords([{ localId: 'p1', podcastId: 'p1', requestId: 'r1', status: 'pending', progress: 0, playable: false }]);
    start({ getActivePodcasts: async () => [playable] });
    await flush();
    // A restart with an empty cache learns the same podcast again as playable.
    monitor.stop();
    loadRecordCache(db);
    saveRecords([{ localId: 'p1', podcastId: 'p1', requestId: 'r1', status: 'pending', progress: 0, playable: false }]);
    start({ getActivePodcasts: async () => [playable] });
    await flush();
    expect(usePodcastToastStore.getState().toasts.map((t) => t.id)).toEqual(['p1:r1:playable']);
    const queue = (await getChatRecord(db, QUEUE_RECORD_ID)).content;
    expect(queue).toHaveLength(1);
    expect(queue[0]).toMatchObject({ toastType: 'playable', dismissed: false });
    expect((queue[0] as { record: object }).record).not.toHaveProperty('raw');
  });

  test('polls every 3 s without overlapping; found: false removes the record', async () => {
    saveRecords([{ localId: 'm1', podcastId: 'p1', status: 'pending', state: 'GENERATING', progress: 0, playable: false }]);
    const replies = [deferred<PodcastStatusEntry[]>()];
    const query = vi.fn(() => replies[replies.length - 1]!.promise);
    const deleted = vi.fn();
    appEventBus.on('aiPodcastTask:delete', deleted);
    start({ queryPodcastStatus: query });
    await flush();
    expect(query).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(query).toHaveBeenCalledTimes(1);
    replies[0]!.resolve([{ podcastId: 'p1', state: 'GENERATING', readinessProgress: 50 }]);
    await flush();
    expect(cachedRecords().m1?.progress).toBe(50);
    replies.push(deferred());
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    expect(query).toHaveBeenCalledTimes(2);
    replies[1]!.resolve([{ podcastId: 'p1', found: false }]);
    await flush();
    expect(cachedRecords().m1).toBeUndefined();
    expect(deleted).toHaveBeenCalledTimes(1);
    expect(monitor.trackedIds()).toEqual([]);
    appEventBus.off('aiPodcastTask:delete', deleted);
  });

  test('a reply that arrives after a profile change is dropped', async () => {
    saveRecords([{ localId: 'm1', podcastId: 'p1', status: 'pending', state: 'GENERATING', progress: 0, playable: false }]);
    const reply = deferred<PodcastStatusEntry[]>();
    const firstProfile = db;
    start({ queryPodcastStatus: () => reply.promise });
    await flush();
    db = freshName();
    await appEventBus.dispatch(AppEvents.globalUserChange, {});
    reply.resolve([{ podcastId: 'p1', state: 'SUCCESS', title: 'Late' }]);
    await flush();
    expect(cachedRecords()).toEqual({});
    expect(usePodcastToastStore.getState().toasts).toEqual([]);
    loadRecordCache(firstProfile);
    expect(cachedRecords().m1?.status).toBe('pending');
  });

  test('a failure raises a failed toast; polling stops while hidden', async () => {
    saveRecords([{ localId: 'm1', podcastId: 'p1', requestId: 'r', status: 'pending', state: 'GENERATING', progress: 0, playable: false }]);
    let visible = false;
    const query = vi.fn(async () => [{ podcastId: 'p1', state: 'FAILED', retryAllowed: true } as PodcastStatusEntry]);
    start({ queryPodcastStatus: query, visible: () => visible });
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 3);
    expect(query).not.toHaveBeenCalled();
    visible = true;
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
    await flush();
    expect(usePodcastToastStore.getState().toasts.map((t) => t.toastType)).toEqual(['failed']);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS * 2);
    expect(query).toHaveBeenCalledTimes(1);
  });
});

describe('notification queue', () => {
  test('keeps the newest 20, marks older notices of the same podcast dismissed, shows one toast per podcast', async () => {
    db = freshName();
    resetToasts();
    for (let i = 0; i < 22; i++) {
      await notifyPodcast({ localId: `l${i % 19}`, requestId: `r${i}`, status: 'success', progress: 100, playable: true }, 'playable', 1000 + i);
    }
    const queue = (await getChatRecord(db, QUEUE_RECORD_ID)).content as { localId: string; dismissed: boolean; createdAt: number }[];
    expect(queue).toHaveLength(20);
    expect(queue[0]!.createdAt).toBe(1002);
    expect(queue.filter((n) => n.localId === 'l2').map((n) => n.dismissed)).toEqual([true, false]);
    const toasts = usePodcastToastStore.getState().toasts;
    expect(toasts).toHaveLength(19);
    expect(toasts[0]!.localId).toBe('l2');
    expect(new Set(toasts.map((t) => t.localId)).size).toBe(toasts.length);
  });
});
