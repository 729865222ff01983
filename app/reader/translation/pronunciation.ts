// Plays a word's pronunciation: one audio element per address for the
// session, the page's other audio paused first, a newer play winning.
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import { logger } from '@/core/logging';

export const AUDIO_OUTPUT_KEY = 'translation-audio-preview';

const players = new Map<string, HTMLAudioElement>();
let current: HTMLAudioElement | null = null;
let generation = 0;

registerAudioOutput(AUDIO_OUTPUT_KEY, () => current?.pause());

export class PronunciationError extends Error {
  constructor(readonly kind: 'no-voice' | 'play-failed') {
    super(kind);
  }
}

function playerFor(url: string): HTMLAudioElement {
  let audio = players.get(url);
  if (!audio) {
    // Played straight from its address: no fetch, so no CORS answer is needed.
    audio = new Audio();
    audio.preload = 'auto';
    audio.src = url;
    players.set(url, audio);
  }
  return audio;
}

export async function playPronunciation(url: string | undefined): Promise<void> {
  if (!url) throw new PronunciationError('no-voice');
  const mine = ++generation;
  claimAudioOutput(AUDIO_OUTPUT_KEY);
  if (current) current.pause();
  const audio = playerFor(url);
  current = audio;
  try {
    audio.currentTime = 0;
    await audio.play();
  } catch (error) {
    if (mine !== generation) return;
    logger.warn('translation.audio.failed', { error: error instanceof Error ? error.message : String(error) });
    throw new PronunciationError('play-failed');
  }
  if (mine !== generation) {
    audio.pause();
    return;
  }
  logger.info('translation.audio.started', {});
}
