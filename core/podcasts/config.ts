// The podcast switch and languages, from the service configuration.
import { create } from 'zustand';

export interface PodcastConfigState {
  configEnabled: boolean;
  enabled: boolean;
  supportedLanguages: string[];
}

export function podcastConfigOf(raw: unknown): PodcastConfigState {
  const config = (raw && typeof raw === 'object' ? raw : {}) as { enabled?: unknown; supportedLanguages?: unknown };
  const configEnabled = config.enabled === true;
  const languages = Array.isArray(config.supportedLanguages) ? config.supportedLanguages.filter((l): l is string => typeof l === 'string') : [];
  return { configEnabled, enabled: configEnabled, supportedLanguages: languages };
}

/** Fed from the service configuration by the app (`feedPodcastConfig`). */
export const usePodcastConfigStore = create<PodcastConfigState>(() => podcastConfigOf(undefined));

export function feedPodcastConfig(raw: unknown): void {
  usePodcastConfigStore.setState(podcastConfigOf(raw));
}

const base = (code: string) => code.toLowerCase().split(/[-_]/, 1)[0] ?? '';

/** Whether the book's identified language is one podcasts are made for. */
export function supportsBookLanguage(bookLanguage: string | null | undefined, supported: readonly string[]): boolean {
  if (!bookLanguage) return false;
  const wanted = base(bookLanguage);
  return supported.some((code) => base(code) === wanted);
}
