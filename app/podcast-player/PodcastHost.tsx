// Mounted once with the app: the podcast monitor, the toasts and the player.
import { useEffect } from 'react';
import { feedPodcastConfig, startPodcastMonitor } from '@/core/podcasts';
import { useServiceConfigStore } from '@/core/startup';
import { PodcastToasts } from '@/app/reader/assistant/podcast/PodcastToasts.tsx';
import { PodcastPlayer } from './PodcastPlayer.tsx';
import { podcastPlayer } from './playerStore.ts';

export default function PodcastHost() {
  useEffect(() => {
    feedPodcastConfig(useServiceConfigStore.getState().podcast);
    const unsubscribe = useServiceConfigStore.subscribe((state, previous) => {
      if (state.podcast !== previous.podcast) feedPodcastConfig(state.podcast);
    });
    const stopMonitor = startPodcastMonitor();
    const uninstall = podcastPlayer.install();
    return () => {
      unsubscribe();
      stopMonitor();
      uninstall();
    };
  }, []);
  return (
    <>
      <PodcastToasts />
      <PodcastPlayer />
    </>
  );
}
