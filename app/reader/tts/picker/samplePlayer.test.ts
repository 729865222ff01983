import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TTSVoice } from '@/tts';
import { VoiceSamplePlayer } from './samplePlayer.ts';

const sounds = vi.hoisted(() => [] as { src: string[]; played: boolean; stopped: boolean; end(): void }[]);
vi.mock('howler', () => ({
  Howl: class {
    src: string[];
    played = false;
    stopped = false;
    end: () => void;
    constructor(options: { src: string[]; onend: () => void }) {
      this.src = options.src;
      this.end = options.onend;
      sounds.push(this);
    }
    play() {
      this.played = true;
    }
    stop() {
      this.stopped = true;
    }
    unload() {}
    duration() {
      return 0;
    }
    seek() {
      return 0;
    }
  },
}));

const voice = { id: 'v1', name: 'Ada', voiceEngine: 'eng-a', hIntVoiceURL: 'https://cdn.test/a.mp3' } as TTSVoice;

describe('voice samples (the audio library loads with the first)', () => {
  afterEach(() => void sounds.splice(0));

  it('plays the sample audio and reports its end', async () => {
    const player = new VoiceSamplePlayer('book');
    const onEnd = vi.fn();
    player.play(voice, onEnd);
    await vi.waitFor(() => expect(sounds[0]?.played).toBe(true));
    expect(sounds[0]!.src).toEqual(['https://cdn.test/a.mp3']);
    expect(player.isPlaying(voice)).toBe(true);
    sounds[0]!.end();
    expect(onEnd).toHaveBeenCalledWith(true);
    expect(player.isPlaying(voice)).toBe(false);
  });

  it('a sample stopped before the library is there never starts', async () => {
    const player = new VoiceSamplePlayer('book');
    const onEnd = vi.fn();
    player.play(voice, onEnd);
    player.stop();
    expect(onEnd).toHaveBeenCalledWith(false);
    // a second sample proves the library has loaded meanwhile
    player.play({ ...voice, id: 'v2' }, () => {});
    await vi.waitFor(() => expect(sounds.some((s) => s.played)).toBe(true));
    expect(sounds).toHaveLength(1);
  });
});
