// The chat card's inline play: the segments in order from the saved position,
// progress saved every second and on pause.
import { create } from 'zustand';
import { getPodcast, getPodcastProgress, podcastCardOutput, savePodcastProgress, type PodcastRecord } from '@/core/podcasts';
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import { locate, SegmentPlayer, type AudioLike } from '@/app/podcast-player/segmentPlayer.ts';

export const useCardPlaybackStore = create<{ playingId: string | null }>(() => ({ playingId: null }));

let active: { localId: string; podcastId: string; player: SegmentPlayer; timer: ReturnType<typeof setInterval>; unregister: () => void; duration: number } | null = null;

function stop(): void {
  if (!active) return;
  const { player, podcastId, timer, unregister, duration } = active;
  clearInterval(timer);
  void savePodcastProgress(podcastId, player.positionMs(), true, duration).catch(() => {});
  player.destroy();
  unregister();
  active = null;
  useCardPlaybackStore.setState({ playingId: null });
}

export async function toggleCardPlayback(record: PodcastRecord): Promise<void> {
  if (active?.localId === record.localId) return stop();
  stop();
  if (!record.podcastId) return;
  const key = podcastCardOutput(record.localId);
  claimAudioOutput(key);
  useCardPlaybackStore.setState({ playingId: record.localId });
  const [saved, details] = await Promise.all([getPodcastProgress(record.podcastId), getPodcast(record.podcastId)]).catch(() => [null, null] as const);
  if (!saved || !details || useCardPlaybackStore.getState().playingId !== record.localId) {
    if (useCardPlaybackStore.getState().playingId === record.localId) useCardPlaybackStore.setState({ playingId: null });
    return;
  }
  const player = new SegmentPlayer(() => new Audio() as unknown as AudioLike, {
    onTime: () => {},
    onPlayState: () => {},
    onExhausted: () => stop(),
    onLoadError: () => stop(),
  });
  const podcastId = record.podcastId;
  const unregister = registerAudioOutput(key, () => stop());
  const timer = setInterval(() => void savePodcastProgress(podcastId, player.positionMs(), false, details.durationMs).catch(() => {}), 1000);
  active = { localId: record.localId, podcastId, player, timer, unregister, duration: details.durationMs };
  player.setSegments(details.segments);
  const at = locate(details.segments, saved.currentTimeMs >= details.durationMs - 1000 ? 0 : saved.currentTimeMs);
  if (at.index >= 0) player.start(at.index, at.offsetMs, true);
}
