// The sound a sentence is played with: a small face over howler, so the
// player can be driven by a stand-in in tests and benchmarks.
export interface SoundHandlers {
  onload?: () => void;
  onloaderror?: (error: unknown) => void;
  onplay?: () => void;
  onplayerror?: (error: unknown) => void;
  onend?: () => void;
}

export interface SoundLike {
  play(): void;
  pause(): void;
  stop(): void;
  unload(): void;
  /** Position in seconds. */
  seek(): number;
  rate(rate: number): void;
  volume(volume: number): void;
  fade(from: number, to: number, ms: number): void;
  playing(): boolean;
}

export type SoundFactory = (src: string, rate: number, handlers: SoundHandlers) => SoundLike | Promise<SoundLike>;

interface HowlInstance {
  play(): number;
  pause(): void;
  stop(): void;
  unload(): void;
  seek(): number | HowlInstance;
  rate(rate: number): void;
  volume(volume: number): void;
  fade(from: number, to: number, ms: number): void;
  playing(): boolean;
}
type HowlClass = new (options: Record<string, unknown>) => HowlInstance;

let howl: Promise<HowlClass> | null = null;

/** Streams the WAV through an audio element (html5), at the reading rate. */
export const howlerSound: SoundFactory = async (src, rate, handlers) => {
  howl ??= import('howler').then((module) => (module as unknown as { Howl: HowlClass }).Howl);
  const Howl = await howl;
  const sound = new Howl({
    src: [src],
    format: ['wav'],
    html5: true,
    rate,
    onload: () => handlers.onload?.(),
    onloaderror: (_id: number, error: unknown) => handlers.onloaderror?.(error),
    onplay: () => handlers.onplay?.(),
    onplayerror: (_id: number, error: unknown) => handlers.onplayerror?.(error),
    onend: () => handlers.onend?.(),
  });
  return {
    play: () => void sound.play(),
    pause: () => sound.pause(),
    stop: () => sound.stop(),
    unload: () => sound.unload(),
    seek: () => {
      const at = sound.seek();
      return typeof at === 'number' ? at : 0;
    },
    rate: (r) => sound.rate(r),
    volume: (v) => sound.volume(v),
    fade: (from, to, ms) => sound.fade(from, to, ms),
    playing: () => sound.playing(),
  };
};
