// The full-window podcast player: opening, playback through the segment
// player, following the generation stream, progress, and its controls.
import { create } from 'zustand';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import {
  applyPodcastEvent,
  buildCues,
  buildGroups,
  CueIndex,
  findRecord,
  getPodcast,
  getPodcastProgress,
  markUnavailable,
  mergeSegments,
  PODCAST_OUTPUT_PLAYER,
  PodcastEvents,
  podcastErrorCode,
  podcastErrorKey,
  reconnectDelay,
  resetPodcastProgress,
  savePodcastProgress,
  saveRecords,
  subscribePodcastEvents,
  UNAVAILABLE_CODES,
  CODE_DELETED,
  type PodcastDetails,
  type PodcastRecord,
  type PodcastSegment,
  type PodcastStreamEvent,
  type SubtitleGroup,
} from '@/core/podcasts';
import { logger } from '@/core/logging';
import { getCache, setCache } from '@/core/theme';
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import { locate, SegmentPlayer, serviceAudio, type AudioLike } from './segmentPlayer.ts';
import { loadPodcastVoices } from './voices.ts';
import { readPodcastRate, savePodcastRate } from './rate.ts';

export const CLOSE_ANIMATION_MS = 620;
export const ERROR_CLOSE_MS = 1000;
export const PROGRESS_SAVE_MS = 1000;
export const WATCHDOG_TICK_MS = 5000;
export const WATCHDOG_GAP_MS = 15_000;
export const END_MARGIN_MS = 1000;
export const SUBTITLE_MODE_KEY = 'podcastSubtitleMode';

export type SubtitleMode = 'focus' | 'transcript';

export interface PlayerState {
  open: boolean;
  closing: boolean;
  loading: boolean;
  record: PodcastRecord | null;
  details: PodcastDetails | null;
  playing: boolean;
  waiting: boolean;
  ended: boolean;
  stopped: boolean;
  currentMs: number;
  /** The segment being played (-1 none). */
  segmentIndex: number;
  rate: number;
  subtitleMode: SubtitleMode;
  groups: SubtitleGroup[];
  currentCue: number;
}

const initial = (): PlayerState => ({
  open: false,
  closing: false,
  loading: false,
  record: null,
  details: null,
  playing: false,
  waiting: false,
  ended: false,
  stopped: false,
  currentMs: 0,
  segmentIndex: -1,
  rate: 1,
  subtitleMode: 'focus',
  groups: [],
  currentCue: -1,
});

export const usePodcastPlayerStore = create<PlayerState>(initial);

export interface PlayerDeps {
  createAudio(): AudioLike;
  /** Whether a segment's address may play (the service's hosts only). */
  acceptsAudio(url: string): boolean;
  getPodcast: typeof getPodcast;
  subscribe: typeof subscribePodcastEvents;
  random(): number;
}

const browserDeps: PlayerDeps = {
  createAudio: () => new Audio() as unknown as AudioLike,
  acceptsAudio: serviceAudio,
  getPodcast,
  subscribe: subscribePodcastEvents,
  random: Math.random,
};

const set = (patch: Partial<PlayerState>) => usePodcastPlayerStore.setState(patch);
const get = () => usePodcastPlayerStore.getState();

function report(error: unknown): void {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate(podcastErrorKey(error)) });
}

/** One player per page. */
export class PodcastPlayerController {
  private player: SegmentPlayer | null = null;
  private token = 0;
  private podcastId: string | null = null;
  private loggedSegment = -1;
  private cueIndex = new CueIndex([]);
  private retried = new Set<number>();
  private saveTimer: ReturnType<typeof setInterval> | undefined;
  private closeTimer: ReturnType<typeof setTimeout> | undefined;
  private stream: AbortController | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  private failures = 0;
  private watchdog: ReturnType<typeof setInterval> | undefined;
  private lastTick = 0;
  private unregisterOutput: (() => void) | null = null;
  private readonly detach: (() => void)[] = [];

  constructor(private readonly deps: PlayerDeps = browserDeps) {}

  /** Listens for open requests, profile changes and the window's wake-ups. */
  install(): () => void {
    const onOpen = (e: { detail: PodcastRecord }) => void this.open(e.detail);
    const onUser = () => this.close();
    appEventBus.on(PodcastEvents.playerOpen, onOpen);
    appEventBus.on(AppEvents.globalUserChange, onUser);
    const wake = () => {
      if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return;
      this.restartStream();
    };
    if (typeof window !== 'undefined') {
      window.addEventListener('online', wake);
      window.addEventListener('focus', wake);
      document.addEventListener('visibilitychange', wake);
    }
    this.detach.push(() => {
      appEventBus.off(PodcastEvents.playerOpen, onOpen);
      appEventBus.off(AppEvents.globalUserChange, onUser);
      if (typeof window !== 'undefined') {
        window.removeEventListener('online', wake);
        window.removeEventListener('focus', wake);
        document.removeEventListener('visibilitychange', wake);
      }
    });
    return () => {
      this.reset();
      for (const undo of this.detach.splice(0)) undo();
    };
  }

  /** The elements the player holds (the test of its bound). */
  mediaElementCount(): number {
    return this.player ? 1 + 2 : 0;
  }

  async open(record: PodcastRecord | undefined): Promise<void> {
    if (!record?.podcastId || !record.playable) return;
    if (get().open && !get().closing && this.podcastId === record.podcastId) return;
    this.reset();
    const token = ++this.token;
    const podcastId = record.podcastId;
    this.podcastId = podcastId;
    this.loggedSegment = -1;
    claimAudioOutput(PODCAST_OUTPUT_PLAYER);
    this.unregisterOutput = registerAudioOutput(PODCAST_OUTPUT_PLAYER, () => this.pause());
    const rate = readPodcastRate(record.bookId);
    set({ ...initial(), open: true, loading: true, record, rate, subtitleMode: getCache(SUBTITLE_MODE_KEY) === 'transcript' ? 'transcript' : 'focus' });
    const current = () => token === this.token;
    void loadPodcastVoices(true).catch(() => {});
    let saved: { currentTimeMs: number; durationMs: number };
    let details: PodcastDetails;
    try {
      saved = await getPodcastProgress(podcastId).catch(() => ({ currentTimeMs: 0, durationMs: 0 }));
      details = await this.deps.getPodcast(podcastId);
    } catch (error) {
      if (!current()) return;
      this.fail(record, error);
      return;
    }
    if (!current()) return;
    details = { ...details, segments: mergeSegments([], details.segments) };
    let start = saved.currentTimeMs;
    if (details.state === 'SUCCESS' && start >= details.durationMs - END_MARGIN_MS) {
      start = 0;
      void resetPodcastProgress(podcastId).catch(() => {});
    }
    const shown: PodcastRecord = {
      ...(findRecord(record.localId) ?? record),
      title: details.title || record.title,
      cover: details.coverUrl || record.cover,
      state: details.state ?? record.state,
      generationProgress: details.generationProgress ?? record.generationProgress,
      unread: false,
    };
    saveRecords([shown]);
    void appEventBus.dispatch(PodcastEvents.taskUpdate, [shown]);
    void appEventBus.dispatch(PodcastEvents.taskRead, shown.localId);
    this.showDetails(details);
    set({ loading: false, record: shown });
    const player = new SegmentPlayer(this.deps.createAudio, {
      onTime: (ms) => this.onTime(ms),
      onPlayState: (playing) => current() && set({ playing: playing || !!this.player?.wantsToPlay }),
      onExhausted: () => this.onExhausted(),
      onLoadError: (segment, offset) => void this.onLoadError(token, segment, offset),
    }, this.deps.acceptsAudio);
    this.player = player;
    player.setRate(rate);
    player.setSegments(details.segments);
    const at = locate(details.segments, start);
    if (at.index >= 0) player.start(at.index, at.offsetMs, true);
    set({ playing: true });
    this.saveTimer = setInterval(() => {
      if (get().playing) this.saveProgress(false);
    }, PROGRESS_SAVE_MS);
    if (details.state === 'PLAYABLE_GENERATING') this.startStream();
  }

  private showDetails(details: PodcastDetails): void {
    const cues = buildCues(details.segments);
    this.cueIndex = new CueIndex(cues);
    set({ details, groups: buildGroups(cues) });
  }

  private onTime(ms: number): void {
    const segment = this.player?.current;
    // One line per segment reached: the log is how a listening session is followed.
    if (segment && segment.segmentIndex !== this.loggedSegment && ms > segment.startMs) {
      this.loggedSegment = segment.segmentIndex;
      logger.info('podcast.segment.playing', { podcastId: this.podcastId, segment: segment.segmentIndex, positionMs: Math.round(ms) });
    }
    set({ currentMs: ms, segmentIndex: segment?.segmentIndex ?? -1, currentCue: this.cueIndex.current(ms, segment?.segmentIndex) });
  }

  private generating(): boolean {
    return get().details?.state === 'PLAYABLE_GENERATING';
  }

  private onExhausted(): void {
    if (this.generating()) {
      set({ waiting: true });
      return;
    }
    const duration = get().details?.durationMs ?? 0;
    logger.info('podcast.playback.ended', { podcastId: this.podcastId, durationMs: duration });
    this.player?.pause();
    set({ playing: false, ended: true, waiting: false, currentMs: duration });
    if (this.podcastId) void resetPodcastProgress(this.podcastId).catch(() => {});
  }

  private async onLoadError(token: number, segment: PodcastSegment, offsetMs: number): Promise<void> {
    if (token !== this.token || !this.podcastId) return;
    if (this.retried.has(segment.segmentIndex)) {
      this.player?.pause();
      set({ playing: false, stopped: true });
      report(undefined);
      return;
    }
    this.retried.add(segment.segmentIndex);
    try {
      const fresh = await this.deps.getPodcast(this.podcastId);
      if (token !== this.token || !this.player) return;
      const details = { ...get().details!, ...fresh, segments: mergeSegments(get().details?.segments ?? [], fresh.segments) };
      this.showDetails(details);
      this.player.setSegments(details.segments);
      const index = details.segments.findIndex((s) => s.segmentIndex === segment.segmentIndex);
      this.player.start(index, offsetMs, true);
    } catch (error) {
      if (token !== this.token) return;
      this.player?.pause();
      set({ playing: false, stopped: true });
      report(error);
    }
  }

  // The generation stream, while the podcast is still being made.
  private startStream(): void {
    this.stopStream();
    if (!this.podcastId || !this.generating()) return;
    const token = this.token;
    const controller = new AbortController();
    this.stream = controller;
    this.lastTick = Date.now();
    clearInterval(this.watchdog);
    this.watchdog = setInterval(() => {
      const now = Date.now();
      const gap = now - this.lastTick;
      this.lastTick = now;
      if (gap > WATCHDOG_GAP_MS && !(typeof document !== 'undefined' && document.visibilityState === 'hidden')) this.restartStream();
    }, WATCHDOG_TICK_MS);
    const after = get().details?.latestSegmentIndex ?? -1;
    this.deps
      .subscribe(this.podcastId, after, controller.signal, (event) => {
        if (token === this.token && this.stream === controller) this.onStreamEvent(event);
      })
      .then(
        () => {
          if (token !== this.token || this.stream !== controller) return;
          this.stream = null;
          // Ended without finishing or deletion is handled by the event itself; a plain end reconnects.
          if (this.generating() && get().open && !get().closing) this.scheduleReconnect(token);
        },
        (error: unknown) => {
          if (token !== this.token || this.stream !== controller || controller.signal.aborted) return;
          this.stream = null;
          const code = podcastErrorCode(error);
          if (code !== undefined) {
            if (get().record) this.fail(get().record!, error);
            return;
          }
          this.scheduleReconnect(token);
        },
      );
  }

  private scheduleReconnect(token: number): void {
    clearTimeout(this.reconnectTimer);
    const delay = reconnectDelay(this.failures, this.deps.random);
    this.failures += 1;
    this.reconnectTimer = setTimeout(() => {
      if (token === this.token) this.startStream();
    }, delay);
  }

  /** At once, on wake-ups: a stream that is running or waiting to reconnect starts afresh. */
  restartStream(): void {
    if (!get().open || get().closing || !this.generating()) return;
    clearTimeout(this.reconnectTimer);
    this.startStream();
  }

  private stopStream(): void {
    this.stream?.abort();
    this.stream = null;
    clearTimeout(this.reconnectTimer);
    clearInterval(this.watchdog);
  }

  private onStreamEvent(event: PodcastStreamEvent): void {
    this.failures = 0;
    if (event.event === 'DELETED') {
      const record = get().record;
      if (record) this.fail(record, { code: CODE_DELETED });
      return;
    }
    const before = get().details;
    if (!before) return;
    const details = applyPodcastEvent(before, event);
    if (details === before) return;
    this.showDetails(details);
    this.player?.setSegments(details.segments);
    if (event.event === 'GENERATION_FINISHED') this.stopStream();
    const record = get().record;
    if (record && (details.title !== before.title || details.coverUrl !== before.coverUrl || details.state !== before.state)) {
      const updated = { ...record, title: details.title ?? record.title, cover: details.coverUrl || record.cover, state: details.state ?? record.state };
      set({ record: updated });
    }
    if (get().waiting && this.player) {
      if (this.player.continueAfterCurrent()) set({ waiting: false, playing: true });
      else if (!this.generating()) this.onExhausted();
    }
  }

  /** A service code ends playback; unplayable codes mark the record. */
  private fail(record: PodcastRecord, error: unknown): void {
    const code = podcastErrorCode(error);
    if (code !== undefined && UNAVAILABLE_CODES.has(code)) {
      const marked = markUnavailable(record, code);
      saveRecords([marked]);
      void appEventBus.dispatch(PodcastEvents.taskUpdate, [marked]);
      if (code !== 300002) void appEventBus.dispatch(PodcastEvents.taskStop, marked.localId);
      if (code === CODE_DELETED && record.podcastId) void resetPodcastProgress(record.podcastId).catch(() => {});
    }
    report(error);
    this.stopStream();
    // Nothing more is played or saved for it.
    this.player?.destroy();
    this.player = null;
    set({ playing: false, loading: false });
    const token = this.token;
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(() => {
      if (token === this.token) this.close(false);
    }, ERROR_CLOSE_MS);
  }

  private saveProgress(force: boolean): void {
    if (!this.podcastId || !this.player?.current) return;
    const details = get().details;
    const ms = this.player.positionMs();
    const duration = details?.durationMs ?? 0;
    if (details?.state === 'SUCCESS' && ms >= duration - END_MARGIN_MS) void resetPodcastProgress(this.podcastId).catch(() => {});
    else void savePodcastProgress(this.podcastId, ms, force, duration).catch(() => {});
  }

  toggle(): void {
    if (get().playing) this.pause();
    else this.play();
  }

  play(): void {
    if (!this.player) return;
    claimAudioOutput(PODCAST_OUTPUT_PLAYER);
    if (get().ended || get().stopped) {
      this.retried.clear();
      set({ ended: false, stopped: false });
      this.player.seek(get().ended ? 0 : get().currentMs, true);
    } else this.player.play();
    set({ playing: true });
  }

  pause(): void {
    if (!this.player) return;
    this.player.pause();
    set({ playing: false });
    this.saveProgress(true);
  }

  seek(ms: number): void {
    if (!this.player) return;
    const duration = get().details?.durationMs ?? 0;
    const target = Math.max(0, Math.min(ms, duration));
    const playing = get().playing;
    set({ ended: false, waiting: false });
    this.player.seek(target, playing);
    this.saveProgress(true);
  }

  /** Moves to the previous (-1) or next (+1) subtitle group. */
  stepGroup(direction: -1 | 1): void {
    const { groups, currentCue } = get();
    if (groups.length === 0) return;
    const at = Math.max(0, groups.findIndex((g) => currentCue >= g.firstCue && currentCue <= g.lastCue));
    const next = groups[Math.min(groups.length - 1, Math.max(0, at + direction))];
    if (next) this.seek(next.start);
  }

  setRate(rate: number): void {
    const clamped = Math.min(3, Math.max(0.5, rate));
    this.player?.setRate(clamped);
    void savePodcastRate(get().record?.bookId, clamped).catch(() => {});
    set({ rate: clamped });
  }

  toggleSubtitleMode(): void {
    const mode: SubtitleMode = get().subtitleMode === 'focus' ? 'transcript' : 'focus';
    setCache(SUBTITLE_MODE_KEY, mode);
    set({ subtitleMode: mode });
  }

  /** Closes with the exit animation (none after an error's delay). */
  close(animate = true): void {
    if (!get().open) return;
    this.saveProgress(true);
    this.stopStream();
    this.player?.pause();
    const token = ++this.token;
    set({ closing: true, playing: false });
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(
      () => {
        if (token === this.token) this.reset();
      },
      animate ? CLOSE_ANIMATION_MS : 0,
    );
  }

  private reset(): void {
    this.token += 1;
    this.stopStream();
    clearInterval(this.saveTimer);
    clearTimeout(this.closeTimer);
    this.player?.destroy();
    this.player = null;
    this.unregisterOutput?.();
    this.unregisterOutput = null;
    this.podcastId = null;
    this.retried.clear();
    this.failures = 0;
    this.cueIndex = new CueIndex([]);
    set(initial());
  }
}

export const podcastPlayer = new PodcastPlayerController();

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}
