// The voice record the picker, the read-aloud panel and the players share.

export type TTSVoiceType = 'PUBLIC' | 'CLONE' | 'OFFLINE';

export interface TTSVoice {
  /** Display name (a cloned voice's title). */
  name: string;
  /** Engine id sent as `voiceId` to the speech service; absent for system voices. */
  voiceEngine?: string;
  /** Catalogue id, clone id, or the system voice's URI. */
  id: string;
  voiceId?: string;
  voiceType?: TTSVoiceType;
  /** Locale tag such as "zh-CN". */
  lang: string;
  langDetail?: string;
  avatar?: string;
  /** Sample audio address. */
  hIntVoiceURL?: string;
  /** Greeting sentence for system-voice samples. */
  hIntText?: string;
  gender?: string;
  textureTags?: string | string[];
  sceneTags?: string | string[];
  isRecommend?: boolean;
  dialect?: string;
  voiceStyle?: string;
  /** System voices only. */
  localService?: boolean;
  voiceURI?: string;
  /** Flag image address or emoji of the locale. */
  flag?: string;
  /** Cloned voices only; `status` 1 is usable. */
  isCloneVoice?: boolean;
  status?: number;
  /** System voices: speech synthesis is unavailable. */
  disabled?: boolean;
}
