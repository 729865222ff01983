// The voices offered to AI podcasts. PLACEHOLDER BODIES: the signatures are
// the contract the podcast dialog uses.
import type { CloneVoice } from '@/core/stores';
import type { TTSVoice } from './types.ts';

export interface PodcastVoiceOption {
  voiceId: string;
  label: string;
  avatar?: string;
  previewUrl?: string;
  lang?: string;
  langDetail?: string;
  dialect?: string;
  voiceStyle?: string;
  textureTags?: string | string[];
  sceneTags?: string | string[];
  gender?: string;
  isRecommend?: boolean;
  voiceType: string;
  aliases?: string[];
}

export interface PodcastVoicePreference {
  dialogue?: { hostVoiceId?: string; guestVoiceId?: string };
  deep?: { hostVoiceId?: string };
}

export function podcastVoiceOptions(_clones: readonly CloneVoice[], _catalogue: readonly TTSVoice[]): PodcastVoiceOption[] {
  return [];
}

export function findPodcastVoice(_options: readonly PodcastVoiceOption[], _idOrAlias: string): PodcastVoiceOption | undefined {
  return undefined;
}

export function resolvePodcastVoices(_preference: PodcastVoicePreference | null | undefined, _options: readonly PodcastVoiceOption[]): PodcastVoicePreference {
  return {};
}

export function defaultPodcastVoices(
  _options: readonly PodcastVoiceOption[],
  _preferredIds: readonly string[] = [],
  _language = 'zh',
): { dialogue: { hostVoiceId?: string; guestVoiceId?: string }; deep: { hostVoiceId?: string } } {
  return { dialogue: {}, deep: {} };
}
