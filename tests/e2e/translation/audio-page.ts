// Two of the page's audio players on a blank page: a word's pronunciation and
// a voice sample, each registered with the one audio output.
import { playPronunciation } from '@/app/reader/translation/pronunciation.ts';
import { VoiceSamplePlayer } from '@/app/reader/tts/picker/samplePlayer.ts';

declare global {
  interface Window {
    playedMedia: HTMLMediaElement[];
  }
}

let sample: VoiceSamplePlayer | null = null;

export function mount(): void {
  window.playedMedia = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    if (!window.playedMedia.includes(this)) window.playedMedia.push(this);
    return play.call(this);
  };
  sample = new VoiceSamplePlayer('book-1');
  sample.attach();
}

export function playSample(url: string): void {
  sample!.play({ id: 'v-1', name: 'Sample', hIntVoiceURL: url } as never);
}

export const pronounce = (url: string) => playPronunciation(url);
