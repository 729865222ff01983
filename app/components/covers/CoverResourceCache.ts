// Shared, reference-counted image resources: one load per key, idle entries
// trimmed least recently used first, object URLs revoked when dropped.
export interface CoverResource {
  url: string;
  bytes: number;
  /** The URL is an object URL this cache must revoke. */
  owned: boolean;
}

export type CoverLoader = (signal: AbortSignal) => Promise<CoverResource>;

interface Entry {
  refs: number;
  touched: number;
  controller: AbortController;
  pending: Promise<CoverResource> | null;
  value: CoverResource | null;
}

export const RELEASED_MESSAGE = 'Cover request released';

export class CoverResourceCache {
  #entries = new Map<string, Entry>();
  #clock = 0;
  readonly maxIdle: number;
  readonly maxBytes: number;

  constructor(maxIdle = 128, maxBytes = 33_554_432) {
    this.maxIdle = maxIdle;
    this.maxBytes = maxBytes;
  }

  acquire(key: string, loader: CoverLoader): Promise<CoverResource> {
    let entry = this.#entries.get(key);
    if (!entry) {
      entry = { refs: 0, touched: 0, controller: new AbortController(), pending: null, value: null };
      this.#entries.set(key, entry);
    }
    entry.refs++;
    entry.touched = ++this.#clock;
    if (entry.value) return Promise.resolve(entry.value);
    if (!entry.pending) {
      const mine = entry;
      mine.pending = loader(mine.controller.signal).then(
        (value) => {
          mine.pending = null;
          if (this.#entries.get(key) !== mine) {
            revoke(value);
            throw new Error(RELEASED_MESSAGE);
          }
          mine.value = value;
          this.#trim();
          return value;
        },
        (error) => {
          mine.pending = null;
          if (this.#entries.get(key) === mine) this.#entries.delete(key);
          throw error;
        },
      );
    }
    return entry.pending!;
  }

  release(key: string): void {
    const entry = this.#entries.get(key);
    if (!entry) return;
    entry.refs = Math.max(0, entry.refs - 1);
    if (entry.refs === 0 && !entry.value) {
      this.#entries.delete(key);
      entry.controller.abort();
    }
    this.#trim();
  }

  hasReady(key: string): boolean {
    return !!this.#entries.get(key)?.value;
  }

  clearUnused(): void {
    for (const [key, entry] of this.#entries) {
      if (entry.refs > 0) continue;
      this.#entries.delete(key);
      entry.controller.abort();
      if (entry.value) revoke(entry.value);
    }
  }

  get size(): number {
    return this.#entries.size;
  }

  #trim(): void {
    const idle = [...this.#entries].filter(([, e]) => e.refs === 0 && e.value).sort((a, b) => a[1].touched - b[1].touched);
    let bytes = 0;
    for (const entry of this.#entries.values()) bytes += entry.value?.bytes ?? 0;
    let count = idle.length;
    for (const [key, entry] of idle) {
      if (count <= this.maxIdle && bytes <= this.maxBytes) break;
      this.#entries.delete(key);
      bytes -= entry.value!.bytes;
      count--;
      revoke(entry.value!);
    }
  }
}

function revoke(value: CoverResource): void {
  if (value.owned && value.url.startsWith('blob:')) URL.revokeObjectURL(value.url);
}

/** The cache book covers share across the page. */
export const sharedCoverCache = new CoverResourceCache();
