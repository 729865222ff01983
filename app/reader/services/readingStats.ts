// Reading and listening time of the open book: an account's intervals kept
// in the book config and sent to the service, a guest's minutes counted per
// day; and the finish of the book, reported once.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { apiClient } from '@/core/net';
import { useAuthStore } from '@/core/auth';
import type { ShelfBook } from '@/core/db';
import { useSettingsStore } from '@/core/stores';
import type { AppSettings } from '@/core/appService';
import { useBookDataStore } from '../store/bookData.ts';
import type { ReaderBookConfig } from '../types.ts';
import type { ReaderEnv } from './env.ts';
import { countGuest, type GuestChange } from './guestStatistics.ts';
import { installReaderHooks } from '../readerHooks.ts';
import { registerShutdownTask } from '@/core/bridge';

export const TICK_MS = 60_000;
export const FLUSH_TICKS = 2;
export const IDLE_MS = 600_000;
const MIN_INTERVAL_MS = 1000;
export const ACTIVITY_EVENTS = ['click', 'touchstart', 'keydown', 'mousemove'] as const;

export type IntervalType = '1' | '2';

export interface ReadingInterval {
  startTime: number;
  endTime: number;
  type: IntervalType;
  s1: 0 | 1;
  s2: 0;
}

export interface FinishedRead {
  value: 1;
  s1: 0 | 1;
  s2: 0;
}

export type StatsConfig = ReaderBookConfig & {
  readingIntervals?: Record<string, ReadingInterval[]>;
  finishedRead?: FinishedRead;
};

export interface IntervalDot {
  bookId: string;
  startTime: number;
  endTime: number;
}

export interface ReadingStatsDeps {
  bookKey: string;
  now(): number;
  online(): boolean;
  signedIn(): boolean;
  book(): ShelfBook | null;
  getConfig(): StatsConfig | null;
  /** Puts the config into the open book's data and saves it. */
  saveConfig(config: StatsConfig): Promise<void>;
  uploadIntervals(dots: IntervalDot[]): Promise<void>;
  reportFinished(bookId: string): Promise<void>;
  countGuest(change: GuestChange): Promise<void>;
  /** Where the activity events are heard (the page document). */
  activityTarget: EventTarget;
  /** Where `online` is heard. */
  windowTarget: EventTarget;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date of `time` as "YYYYMMDD". */
export function dayKey(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
}

/** The id the service knows the book by. */
export function statsBookId(book: ShelfBook | null): string | null {
  return book?.sourceBookId || book?.bookId || null;
}

const toDot = (bookId: string, i: ReadingInterval): IntervalDot => ({
  bookId,
  startTime: Math.floor(i.startTime / 1000),
  endTime: Math.floor(i.endTime / 1000),
});

const pendingOf = (config: StatsConfig | null): ReadingInterval[] =>
  Object.values(config?.readingIntervals ?? {}).flatMap((list) => (Array.isArray(list) ? list.filter((i) => i.s1 === 0) : []));

const intervalKey = (i: ReadingInterval) => `${i.startTime}:${i.endTime}:${i.type}`;

function markUploaded(config: StatsConfig, sent: ReadingInterval[]): StatsConfig {
  const key = intervalKey;
  const done = new Set(sent.map(key));
  const intervals: Record<string, ReadingInterval[]> = {};
  for (const [day, list] of Object.entries(config.readingIntervals ?? {})) {
    intervals[day] = list.map((i) => (i.s1 === 0 && done.has(key(i)) ? { ...i, s1: 1 } : i));
  }
  return { ...config, readingIntervals: intervals };
}

export class ReadingStatsRecorder {
  readonly #d: ReadingStatsDeps;
  #start: number;
  #type: IntervalType = '1';
  #idle = false;
  #playing = false;
  #ticks = 0;
  #tracking = true;
  #stopped = false;
  #minuteTimer: ReturnType<typeof setInterval> | null = null;
  #idleTimer: ReturnType<typeof setTimeout> | null = null;
  // Config edits run one after another, each on the config as the last left it.
  #chain: Promise<void> = Promise.resolve();
  #uploading = false;
  // Intervals on their way, so that the batch on `online` does not send them twice.
  readonly #inFlight = new Set<string>();
  #reporting = false;
  readonly #cleanups: (() => void)[] = [];

  constructor(deps: ReadingStatsDeps) {
    this.#d = deps;
    this.#start = deps.now();
    const onActivity = () => this.#activity();
    // Input inside the book's documents reaches the page only as relayed messages.
    const onMessage = (e: Event) => {
      const data = (e as MessageEvent).data as { type?: unknown; bookKey?: unknown } | null;
      if (typeof data?.type === 'string' && data.type.startsWith('iframe-') && data.bookKey === deps.bookKey) this.#activity();
    };
    const onOnline = () => this.#onOnline();
    const onPlayState = (e: AppEvent<{ playing?: boolean; bookKey?: string }>) => {
      if (e.detail?.bookKey && e.detail.bookKey !== deps.bookKey) return;
      this.#setPlaying(!!e.detail?.playing);
    };
    const onProgress = (e: AppEvent<{ bookKey?: string; detail?: { fraction?: number } }>) => {
      if (e.detail?.bookKey !== deps.bookKey || !this.#tracking) return;
      if ((e.detail.detail?.fraction ?? 0) >= 1) this.#finished();
    };
    for (const name of ACTIVITY_EVENTS) deps.activityTarget.addEventListener(name, onActivity, { passive: true });
    deps.windowTarget.addEventListener('online', onOnline);
    deps.windowTarget.addEventListener('message', onMessage);
    appEventBus.on(AppEvents.ttsPlayState, onPlayState);
    appEventBus.on(AppEvents.bookProgressChange, onProgress);
    this.#cleanups.push(
      () => ACTIVITY_EVENTS.forEach((name) => deps.activityTarget.removeEventListener(name, onActivity)),
      () => deps.windowTarget.removeEventListener('online', onOnline),
      () => deps.windowTarget.removeEventListener('message', onMessage),
      () => appEventBus.off(AppEvents.ttsPlayState, onPlayState),
      () => appEventBus.off(AppEvents.bookProgressChange, onProgress),
    );
    if (deps.signedIn()) this.#uploadPending();
    else {
      const id = this.#guestBookId();
      if (id) void deps.countGuest({ list: 'readingBooks', id });
    }
    this.#startMinuteTimer();
    this.#startIdleTimer();
  }

  /** Settles the config edits started so far (for tests and shutdown). */
  idle(): Promise<void> {
    return this.#chain;
  }

  /** Counts a question to the assistant for a guest. */
  countQuestion(messageId: string): void {
    if (!this.#d.signedIn() && messageId) void this.#d.countGuest({ list: 'questions', id: messageId });
  }

  /** The book is left: the running interval is kept and every timer and listener stops. */
  stop(): void {
    if (this.#stopped) return;
    this.#close(true);
    this.#stopped = true;
    this.#stopMinuteTimer();
    this.#stopIdleTimer();
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
  }

  #guestBookId(): string | null {
    const book = this.#d.book();
    return book?.bookId || book?.hash || null;
  }

  #edit(change: (config: StatsConfig) => StatsConfig | null): Promise<void> {
    const next = this.#chain.then(async () => {
      const config = this.#d.getConfig();
      if (!config) return;
      const changed = change(config);
      if (changed) await this.#d.saveConfig(changed);
    });
    this.#chain = next.catch((error: unknown) => console.error('[reading stats] save failed', error));
    return this.#chain;
  }

  #tick(): void {
    if (this.#idle) return;
    if (!this.#d.signedIn()) {
      void this.#d.countGuest({ minutes: 1 });
      return;
    }
    this.#ticks += 1;
    if (this.#ticks >= FLUSH_TICKS) this.#close(false);
  }

  // Guests record no intervals; for them this only restarts the count.
  #close(forced: boolean): void {
    const now = this.#d.now();
    const start = this.#start;
    this.#start = now;
    this.#ticks = 0;
    // idle time was closed when idleness began and is no reading
    if (this.#stopped || this.#idle || !this.#d.signedIn()) return;
    if (!forced && now - start < MIN_INTERVAL_MS) return;
    if (now <= start) return;
    const interval: ReadingInterval = { startTime: start, endTime: now, type: this.#type, s1: 0, s2: 0 };
    const day = dayKey(start);
    void this.#edit((config) => ({
      ...config,
      readingIntervals: { ...config.readingIntervals, [day]: [...(config.readingIntervals?.[day] ?? []), interval] },
    })).then(() => {
      if (this.#d.online()) void this.#upload([interval]);
    });
  }

  async #upload(list: ReadingInterval[]): Promise<void> {
    const bookId = statsBookId(this.#d.book());
    const sending = list.filter((i) => !this.#inFlight.has(intervalKey(i)));
    if (!bookId || sending.length === 0) return;
    for (const i of sending) this.#inFlight.add(intervalKey(i));
    try {
      await this.#d.uploadIntervals(sending.map((i) => toDot(bookId, i)));
      await this.#edit((config) => markUploaded(config, sending));
    } catch {
      // failures are silent: the intervals stay pending
    } finally {
      for (const i of sending) this.#inFlight.delete(intervalKey(i));
    }
  }

  #uploadPending(): Promise<void> {
    if (this.#uploading || !this.#d.online()) return Promise.resolve();
    const pending = pendingOf(this.#d.getConfig());
    if (pending.length === 0) return Promise.resolve();
    this.#uploading = true;
    return this.#upload(pending).finally(() => {
      this.#uploading = false;
    });
  }

  #onOnline(): void {
    if (!this.#d.signedIn()) return;
    void this.#uploadPending().then(() => this.#reportFinish());
  }

  #finished(): void {
    this.#tracking = false;
    if (!this.#d.signedIn()) {
      const id = this.#guestBookId();
      if (id) void this.#d.countGuest({ list: 'finishedBooks', id });
      return;
    }
    void this.#edit((config) => (config.finishedRead?.value === 1 ? null : { ...config, finishedRead: { value: 1, s1: 0, s2: 0 } })).then(
      () => this.#reportFinish(),
    );
  }

  async #reportFinish(): Promise<void> {
    const finished = this.#d.getConfig()?.finishedRead;
    if (this.#reporting || finished?.value !== 1 || finished.s1 !== 0 || !this.#d.online()) return;
    const bookId = statsBookId(this.#d.book());
    if (!bookId) return;
    this.#reporting = true;
    try {
      await this.#d.reportFinished(bookId);
      await this.#edit((config) => ({ ...config, finishedRead: { value: 1, s1: 1, s2: 0 } }));
    } catch {
      // a failed report stays pending for the next `online`
    } finally {
      this.#reporting = false;
    }
  }

  #activity(): void {
    if (this.#stopped) return;
    if (this.#idle) {
      this.#idle = false;
      this.#start = this.#d.now();
      this.#ticks = 0;
      this.#startMinuteTimer();
    }
    if (!this.#playing) this.#startIdleTimer();
  }

  #goIdle(): void {
    this.#idleTimer = null;
    this.#close(true);
    this.#idle = true;
    this.#stopMinuteTimer();
  }

  #setPlaying(playing: boolean): void {
    if (this.#stopped || playing === this.#playing) return;
    this.#close(true);
    this.#playing = playing;
    this.#type = playing ? '2' : '1';
    this.#idle = false;
    this.#startMinuteTimer();
    if (playing) this.#stopIdleTimer();
    else this.#startIdleTimer();
  }

  #startMinuteTimer(): void {
    this.#stopMinuteTimer();
    this.#minuteTimer = setInterval(() => this.#tick(), TICK_MS);
  }

  #stopMinuteTimer(): void {
    if (this.#minuteTimer) clearInterval(this.#minuteTimer);
    this.#minuteTimer = null;
  }

  #startIdleTimer(): void {
    this.#stopIdleTimer();
    this.#idleTimer = setTimeout(() => this.#goIdle(), IDLE_MS);
  }

  #stopIdleTimer(): void {
    if (this.#idleTimer) clearTimeout(this.#idleTimer);
    this.#idleTimer = null;
  }
}

/** POST /stat/reading/intervalDot; business errors stay silent. */
export async function postIntervalDots(dots: IntervalDot[]): Promise<void> {
  await apiClient.post('/stat/reading/intervalDot', dots, { skipGlobalBusinessError: true });
}

/** POST /stat/reading/finished; a business error reaches the app-wide message. */
export async function postFinished(bookId: string): Promise<void> {
  await apiClient.post('/stat/reading/finished', { bookId });
}

/** The recorder of the book under `bookKey` on the reader page. */
export function startReadingStats(env: ReaderEnv, bookKey: string): ReadingStatsRecorder {
  const data = () => useBookDataStore.getState();
  return new ReadingStatsRecorder({
    bookKey,
    now: () => Date.now(),
    online: () => navigator.onLine,
    signedIn: () => !!useAuthStore.getState().summary?.accountId,
    book: () => data().getBookData(bookKey)?.book ?? null,
    getConfig: () => data().getConfig(bookKey) as StatsConfig | null,
    async saveConfig(config) {
      data().setConfig(bookKey, config);
      const settings = useSettingsStore.getState().settings as AppSettings | null;
      if (settings) await data().saveConfig(env, bookKey, config, settings);
    },
    uploadIntervals: postIntervalDots,
    reportFinished: postFinished,
    countGuest: (change) => countGuest(change),
    activityTarget: document,
    windowTarget: window,
  });
}

// The one recorder of the reader page.
let stats: ReadingStatsRecorder | null = null;
let statsCleanup: (() => void) | null = null;

export function stopStats(): void {
  if (!stats) return;
  stats.stop();
  stats = null;
  statsCleanup?.();
  statsCleanup = null;
  installReaderHooks({ countAssistantQuestion: () => {}, countGuestNote: () => {} });
}

/** Starts counting the shown book's reading time, ending the last book's count. */
export function startStats(env: ReaderEnv, key: string): void {
  stopStats();
  const own = startReadingStats(env, key);
  stats = own;
  installReaderHooks({
    countAssistantQuestion: (bookKey, id) => bookKey === key && own.countQuestion(id),
    countGuestNote: (_book, noteId) => void countGuest({ list: 'notes', id: noteId }),
  });
  // Quitting leaves the book too: its last interval is kept before the window goes.
  const onQuit = () => own.stop();
  const unregister = registerShutdownTask(() => {
    own.stop();
    return own.idle();
  });
  appEventBus.on(AppEvents.quitApp, onQuit);
  window.addEventListener('beforeunload', onQuit);
  statsCleanup = () => {
    unregister();
    appEventBus.off(AppEvents.quitApp, onQuit);
    window.removeEventListener('beforeunload', onQuit);
  };
}
