// A voice's sample: the key the picker tracks it by, and whether it has one.
import { isSystemVoice, type TTSVoice } from '@/tts';

export const sampleKeyOf = (voice: TTSVoice): string => `${voice.isCloneVoice ? 'CLONE' : (voice.voiceType ?? 'PUBLIC')}:${voice.id}`;

export const hasSample = (voice: TTSVoice): boolean => (isSystemVoice(voice) ? !!(voice.hIntText || voice.name) : !!voice.hIntVoiceURL);
