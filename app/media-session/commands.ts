// What a media key or a shell media command does to read-aloud.
export type MediaAction = 'play' | 'pause';
export type CommandOutcome = 'rejected' | 'ignored' | 'toggle';

export function mediaCommandOutcome(action: MediaAction, state: { active: boolean; playing: boolean }): CommandOutcome {
  if (!state.active) return 'rejected';
  if ((action === 'play' && state.playing) || (action === 'pause' && !state.playing)) return 'ignored';
  return 'toggle';
}

export const MEDIA_ARTWORK = { src: '/media-artwork.png', sizes: '256x256', type: 'image/png' } as const;
export const FALLBACK_TITLE = 'Folivox';

export interface SubtitleState {
  enabled: boolean;
  paused: boolean;
  text: string;
  rate: number;
}

export const SUBTITLE_OFF: SubtitleState = { enabled: false, paused: true, text: '', rate: 1 };

export function subtitleState(input: { speakStatus: string; menuBarSubtitleEnabled?: boolean; paused: boolean; text: string; rate?: number }): SubtitleState {
  return {
    enabled: input.speakStatus === 'start' && input.menuBarSubtitleEnabled !== false,
    paused: input.paused,
    text: input.text,
    rate: Number.isFinite(input.rate) ? (input.rate as number) : 1,
  };
}
