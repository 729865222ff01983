// Listening time: a record in local storage while audio plays, refreshed by
// a heartbeat so that a crash still leaves what was heard; it is sent when
// playback pauses or stops, or at the next start after a crash.
export const HEARTBEAT_MS = 5000;

export interface ListeningRecord {
  start: number;
  playedMs: number;
  /** When the current stretch of playing began; null while paused. */
  lastStart: number | null;
  lastHeartbeat: number;
  day: string;
  type: string;
  name: string;
}

export interface ListeningStorage {
  load(): ListeningRecord | null;
  save(record: ListeningRecord): void;
  remove(): void;
}

export type ListeningReport = (entry: { minutes: string; type: string; name: string; day: string }) => void;

export function dayText(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
}

export class ListeningClock {
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly storage: ListeningStorage,
    private readonly report: ListeningReport,
    private readonly now: () => number = Date.now,
  ) {}

  /** Sends a record a crashed page left behind. */
  recover(): void {
    if (this.#timer) return; // our own record, still running
    const left = this.storage.load();
    if (!left) return;
    // The page died after its last heartbeat: count only up to that.
    const played = left.playedMs + (left.lastStart !== null ? Math.max(0, left.lastHeartbeat - left.lastStart) : 0);
    this.send({ ...left, playedMs: played, lastStart: null });
  }

  play(type: string, name: string): void {
    if (this.#timer) return;
    this.recover();
    const now = this.now();
    this.storage.save({ start: now, playedMs: 0, lastStart: now, lastHeartbeat: now, day: dayText(now), type, name });
    this.#timer = setInterval(() => this.heartbeat(), HEARTBEAT_MS);
  }

  heartbeat(): void {
    const record = this.storage.load();
    if (record) this.storage.save({ ...record, lastHeartbeat: this.now() });
  }

  /** Pause or stop: what was heard goes out. */
  end(): void {
    if (this.#timer) clearInterval(this.#timer);
    this.#timer = null;
    const record = this.storage.load();
    if (!record) return;
    const now = this.now();
    this.send({ ...record, playedMs: record.playedMs + (record.lastStart !== null ? Math.max(0, now - record.lastStart) : 0), lastStart: null });
  }

  private send(record: ListeningRecord): void {
    this.storage.remove();
    if (record.playedMs <= 0) return;
    this.report({ minutes: (record.playedMs / 60000).toFixed(2), type: record.type, name: record.name, day: record.day });
  }
}
