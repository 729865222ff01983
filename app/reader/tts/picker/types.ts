// The voice picker's face, as the read-aloud panel uses it.
import type { WSTTSController } from '@/tts';
import type { MultiRoleSelection } from '@/tts';
import type { TTSVoice } from '@/tts';

export interface VoicePickerChange {
  voice?: TTSVoice;
  multiRolePlan?: MultiRoleSelection;
  playImmediate: boolean;
  needHint?: boolean;
  /** The service's time of a voice received from it for the book. */
  serverUpdatedAt?: number;
}

export interface VoicePickerProps {
  bookKey: string;
  playing: boolean;
  controller: WSTTSController | null;
  /** The voice a client chose at start (`initVoiceId`). */
  initVoiceId?: string | null;
  /** The service's voice for the book and its time. */
  serverVoiceId?: string | null;
  serverVoiceUpdatedAt?: number | null;
  onChange(change: VoicePickerChange): void;
  onPause(): void;
  onVoiceReady(voice: TTSVoice): void;
  /** Single-voice reading applies (once per book). */
  onStandardVoiceRestore(): void;
}

export interface VoicePickerHandle {
  getVoice(): TTSVoice | null;
  stopVoicePreview(): void;
  reportCurrentVoiceRecent(): void;
  getMultiRoleSelection(): MultiRoleSelection | null;
}

/** What a tab of the picker hosted by another feature receives. */
export interface PickerTabProps {
  bookKey: string;
  playing: boolean;
  /** The voice now chosen, for the selected mark. */
  selectedVoice: TTSVoice | null;
  onSelectVoice(voice: TTSVoice): void;
}
