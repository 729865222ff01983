// Mounted once with the app: the podcast monitor (while podcasts are enabled),
// the toasts and the player.
import { useEffect } from 'react';
import { feedPodcastConfig, startPodcastMonitor, usePodcastConfigStore } from '@/core/podcasts';
import { useServiceConfigStore } from '@/core/startup';
import { PodcastToasts } from '@/app/reader/assistant/podcast/PodcastToasts.tsx';
import { PodcastPlayer } from './PodcastPlayer.tsx';
import { podcastPlayer } from './playerStore.ts';

export default function PodcastHost() {
  const enabled = usePodcastConfigStore((s) => s.enabled);
  useEffect(() => {
    feedPodcastConfig(useServiceConfigStore.getState().podcast);
    const unsubscribe = useServiceConfigStore.subscribe((state, previous) => {
      if (state.podcast !== previous.podcast) feedPodcastConfig(state.podcast);
    });
    const uninstall = podcastPlayer.install();
    return () => {
      unsubscribe();
      uninstall();
    };
  }, []);
  useEffect(() => (enabled ? startPodcastMonitor() : undefined), [enabled]);
  return (
    <>
      <PodcastToasts />
      <PodcastPlayer />
    </>
  );
}
