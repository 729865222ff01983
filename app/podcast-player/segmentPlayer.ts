// Plays a podcast's segments in order through one audio element, with the
// next two segments preloaded on two more elements: three at any length.
import { serviceHostUrl } from '@/core/env';
import type { PodcastSegment } from '@/core/podcasts';

export interface AudioLike {
  src: string;
  currentTime: number;
  playbackRate: number;
  preload: string;
  muted: boolean;
  paused: boolean;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export const PRELOADED_SEGMENTS = 2;

export interface SegmentPlayerEvents {
  /** The absolute position moved (ms). */
  onTime(ms: number): void;
  onPlayState(playing: boolean): void;
  /** The last known segment ended: more may come, or the podcast is over. */
  onExhausted(): void;
  /** The current segment's address failed to load. */
  onLoadError(segment: PodcastSegment, offsetMs: number): void;
}

/** Segment audio plays only from the service's hosts. */
export const serviceAudio = (url: string) => serviceHostUrl(url) !== null;

/** Where `timeMs` falls: the segment containing it (clamped to the span), else the last starting before it, else the first. */
export function locate(segments: readonly PodcastSegment[], timeMs: number): { index: number; offsetMs: number } {
  if (segments.length === 0) return { index: -1, offsetMs: 0 };
  const first = segments[0]!;
  const last = segments[segments.length - 1]!;
  const t = Math.min(Math.max(timeMs, first.startMs), last.startMs + last.durationMs);
  let index = segments.findIndex((s) => s.startMs <= t && t < s.startMs + s.durationMs);
  if (index < 0) {
    index = 0;
    for (let i = 0; i < segments.length; i++) if (segments[i]!.startMs <= t) index = i;
  }
  const segment = segments[index]!;
  return { index, offsetMs: Math.max(0, Math.min(t - segment.startMs, segment.durationMs)) };
}

export class SegmentPlayer {
  readonly audio: AudioLike;
  private readonly preloaders: AudioLike[];
  private segments: PodcastSegment[] = [];
  private index = -1;
  private pendingOffsetMs = 0;
  private wantPlay = false;
  private rate = 1;
  private readonly listeners: [string, () => void][];

  constructor(
    createAudio: () => AudioLike,
    private readonly events: SegmentPlayerEvents,
    private readonly accepts: (url: string) => boolean = serviceAudio,
  ) {
    this.audio = createAudio();
    this.preloaders = Array.from({ length: PRELOADED_SEGMENTS }, () => {
      const element = createAudio();
      element.preload = 'auto';
      element.muted = true;
      return element;
    });
    this.listeners = [
      ['loadedmetadata', () => this.onMetadata()],
      ['timeupdate', () => this.events.onTime(this.positionMs())],
      ['ended', () => this.onEnded()],
      ['error', () => this.onError()],
      ['play', () => this.events.onPlayState(true)],
      ['pause', () => this.events.onPlayState(false)],
    ];
    for (const [type, listener] of this.listeners) this.audio.addEventListener(type, listener);
  }

  get current(): PodcastSegment | undefined {
    return this.segments[this.index];
  }

  get currentIndex(): number {
    return this.index;
  }

  setSegments(segments: readonly PodcastSegment[]): void {
    const shown = this.current;
    this.segments = [...segments];
    if (shown) this.index = this.segments.findIndex((s) => s.segmentIndex === shown.segmentIndex);
    this.preload();
  }

  /** The absolute time: the segment's start plus the position inside it. */
  positionMs(): number {
    const segment = this.current;
    if (!segment) return 0;
    const inside = this.audio.src && this.pendingOffsetMs === 0 ? this.audio.currentTime * 1000 : this.pendingOffsetMs;
    return segment.startMs + inside;
  }

  setRate(rate: number): void {
    this.rate = rate;
    this.audio.playbackRate = rate;
  }

  /** Loads segment `index` at `offsetMs`, playing when `play`. */
  start(index: number, offsetMs: number, play: boolean): void {
    const segment = this.segments[index];
    if (!segment) return;
    this.index = index;
    this.pendingOffsetMs = offsetMs;
    this.wantPlay = play;
    if (!this.accepts(segment.audioUrl)) {
      // Fails as an address that does not load, without a request.
      this.audio.pause();
      this.audio.removeAttribute('src');
      this.events.onTime(segment.startMs + offsetMs);
      queueMicrotask(() => this.current === segment && this.events.onLoadError(segment, offsetMs));
      return;
    }
    this.audio.src = segment.audioUrl;
    this.audio.playbackRate = this.rate;
    this.audio.load();
    if (play) this.playNow();
    this.preload();
    this.events.onTime(segment.startMs + offsetMs);
  }

  /** Seeks within the loaded segment or loads the one holding `timeMs`. */
  seek(timeMs: number, play: boolean): void {
    const { index, offsetMs } = locate(this.segments, timeMs);
    if (index < 0) return;
    if (index === this.index && this.audio.src && this.pendingOffsetMs === 0) {
      this.audio.currentTime = offsetMs / 1000;
      this.events.onTime(this.segments[index]!.startMs + offsetMs);
      if (play && this.audio.paused) this.playNow();
      return;
    }
    this.start(index, offsetMs, play);
  }

  play(): void {
    this.wantPlay = true;
    if (!this.current) return;
    this.playNow();
  }

  pause(): void {
    this.wantPlay = false;
    this.audio.pause();
  }

  get wantsToPlay(): boolean {
    return this.wantPlay;
  }

  /** Continues with the first segment after the current one, when there is one. */
  continueAfterCurrent(): boolean {
    const shown = this.current;
    const next = this.segments.findIndex((s) => !shown || s.segmentIndex > shown.segmentIndex);
    if (next < 0) return false;
    this.start(next, 0, true);
    return true;
  }

  destroy(): void {
    this.wantPlay = false;
    for (const [type, listener] of this.listeners) this.audio.removeEventListener(type, listener);
    for (const element of [this.audio, ...this.preloaders]) {
      element.pause();
      element.removeAttribute('src');
      element.load();
    }
  }

  private playNow(): void {
    this.audio.play().catch((error: unknown) => {
      if ((error as { name?: string })?.name !== 'AbortError') console.warn('[podcast] play refused', error);
    });
  }

  private preload(): void {
    this.preloaders.forEach((element, k) => {
      const url = this.segments[this.index + 1 + k]?.audioUrl ?? '';
      if (url && element.src !== url && this.accepts(url)) {
        element.src = url;
        element.load();
      }
    });
  }

  private onMetadata(): void {
    if (this.pendingOffsetMs > 0) this.audio.currentTime = this.pendingOffsetMs / 1000;
    this.pendingOffsetMs = 0;
    if (this.wantPlay && this.audio.paused) this.playNow();
  }

  private onEnded(): void {
    if (!this.continueAfterCurrent()) this.events.onExhausted();
  }

  private onError(): void {
    const segment = this.current;
    if (!segment || !this.audio.src) return;
    const offset = this.pendingOffsetMs || this.audio.currentTime * 1000;
    this.events.onLoadError(segment, offset);
  }
}
