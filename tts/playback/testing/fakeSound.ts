// A stand-in for the played sound: its position follows the (fake) clock at
// the given rate, and it ends after its duration.
import type { SoundFactory, SoundHandlers, SoundLike } from '../sound.ts';

export class FakeSound implements SoundLike {
  static all: FakeSound[] = [];
  calls: string[] = [];
  unloaded = false;
  currentVolume = 1;
  private position = 0;
  private startedAt = 0;
  private running = false;
  private endTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly src: string,
    public currentRate: number,
    private readonly handlers: SoundHandlers,
    readonly duration: number,
  ) {
    FakeSound.all.push(this);
    setTimeout(() => handlers.onload?.(), 0);
  }

  play(): void {
    this.calls.push('play');
    if (this.running) return;
    this.running = true;
    this.startedAt = Date.now() - (this.position * 1000) / this.currentRate;
    setTimeout(() => this.handlers.onplay?.(), 0);
    this.endTimer = setTimeout(() => {
      this.running = false;
      this.position = this.duration;
      this.handlers.onend?.();
    }, ((this.duration - this.position) * 1000) / this.currentRate);
  }

  pause(): void {
    this.calls.push('pause');
    this.position = this.seek();
    this.running = false;
    if (this.endTimer) clearTimeout(this.endTimer);
  }

  stop(): void {
    this.calls.push('stop');
    this.pause();
    this.position = 0;
  }

  unload(): void {
    this.calls.push('unload');
    this.pause();
    this.unloaded = true;
  }

  seek(): number {
    return this.running ? ((Date.now() - this.startedAt) * this.currentRate) / 1000 : this.position;
  }

  rate(rate: number): void {
    this.position = this.seek();
    if (this.running) this.startedAt = Date.now() - (this.position * 1000) / rate;
    this.currentRate = rate;
  }

  volume(volume: number): void {
    this.calls.push(`volume ${volume}`);
    this.currentVolume = volume;
  }

  fade(from: number, to: number, ms: number): void {
    this.calls.push(`fade ${from}→${to} ${ms}`);
  }

  playing(): boolean {
    return this.running;
  }
}

/** Sounds of `seconds` each (or per source from `durations`). */
export function fakeSounds(seconds = 1, durations: Record<string, number> = {}): SoundFactory {
  return (src: string, rate: number, handlers: SoundHandlers) => new FakeSound(src, rate, handlers, durations[src] ?? seconds);
}
