import { describe, expect, test, vi } from 'vitest';
import { appEventBus } from '@/core/events';
import type { PodcastRecord } from '@/core/podcasts';

const retryPodcast = vi.fn();
const queryPodcastStatus = vi.fn();
const saveRecords = vi.fn();
vi.mock('@/core/podcasts', async (original) => ({
  ...(await original<typeof import('@/core/podcasts')>()),
  retryPodcast,
  queryPodcastStatus,
  saveRecords,
  clearPodcastToasts: vi.fn(async () => {}),
}));
const { playPodcast, retryPodcastRecord } = await import('./toastActions.ts');

const failed: PodcastRecord = { localId: 'l', podcastId: 'p', requestId: 'r1', status: 'failed', state: 'FAILED', progress: 10, playable: false, retryAllowed: true };

describe('toast actions', () => {
  test('retry sends a new request id and starts tracking the merged reply', async () => {
    retryPodcast.mockResolvedValueOnce({ podcastId: 'p', state: 'QUEUED' });
    const started = vi.fn();
    appEventBus.on('aiPodcastTask:start', started);
    await retryPodcastRecord(failed);
    expect(retryPodcast.mock.calls[0]![0]).toBe('p');
    expect(retryPodcast.mock.calls[0]![1]).not.toBe('r1');
    expect(started.mock.calls[0]![0].detail).toMatchObject({ localId: 'l', status: 'pending', state: 'QUEUED' });
    appEventBus.off('aiPodcastTask:start', started);
  });

  test('300003 queries the status once and applies it; retry is ignored when not allowed', async () => {
    retryPodcast.mockRejectedValueOnce({ code: 300003 });
    queryPodcastStatus.mockResolvedValueOnce([{ podcastId: 'p', state: 'FAILED', retryAllowed: false }]);
    await retryPodcastRecord(failed);
    expect(queryPodcastStatus).toHaveBeenCalledTimes(1);
    expect(saveRecords.mock.lastCall![0][0]).toMatchObject({ retryAllowed: false, status: 'failed' });
    retryPodcast.mockClear();
    await retryPodcastRecord({ ...failed, retryAllowed: false });
    expect(retryPodcast).not.toHaveBeenCalled();
  });

  test('play pauses read-aloud before the player opens', async () => {
    const order: string[] = [];
    const pause = () => void order.push('tts-pause');
    const open = () => void order.push('open');
    appEventBus.on('tts-pause', pause);
    appEventBus.on('aiPodcastPlayer:open', open);
    await playPodcast({ ...failed, playable: true });
    expect(order).toEqual(['tts-pause', 'open']);
    appEventBus.off('tts-pause', pause);
    appEventBus.off('aiPodcastPlayer:open', open);
  });
});
