// The voices podcasts offer: usable clones and the service catalogue.
import { create } from 'zustand';
import { useVoiceStore } from '@/core/stores';
import { getVoiceList, podcastVoiceOptions, type PodcastVoiceOption } from '@/tts/voices';

export interface PodcastVoicesState {
  options: PodcastVoiceOption[];
  loaded: boolean;
}

export const usePodcastVoicesStore = create<PodcastVoicesState>(() => ({ options: [], loaded: false }));

let loading: Promise<PodcastVoiceOption[]> | null = null;

/** Loads both lists (again when `force`); a failure leaves an empty list. */
export function loadPodcastVoices(force = false): Promise<PodcastVoiceOption[]> {
  if (!force && usePodcastVoicesStore.getState().loaded) return Promise.resolve(usePodcastVoicesStore.getState().options);
  loading ??= (async () => {
    const [catalogue] = await Promise.all([getVoiceList(), useVoiceStore.getState().fetchVoices(force).catch(() => {})]);
    const options = podcastVoiceOptions(useVoiceStore.getState().voices, catalogue);
    usePodcastVoicesStore.setState({ options, loaded: true });
    return options;
  })().finally(() => {
    loading = null;
  });
  return loading;
}
