// Buffers front-end entries within fixed byte budgets and hands them to the
// shell in batches it will accept.
import { fitEntry, type LogEntry } from './entry.ts';
import { levelRank } from './levels.ts';

export type InvokeFn = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export const MAX_QUEUE_BYTES = 1_048_576;
export const MAX_BATCH_BYTES = 262_144;
export const MAX_BATCH_ENTRIES = 1_024;
export const FLUSH_AT_ENTRIES = 50;
export const TRANSPORT_FAILED = 'LOG_TRANSPORT_FAILED';

interface Pending {
  entry: LogEntry;
  size: number;
  rank: number;
}

// The shell's answer for a batch it will never take; sending it again would
// only block everything behind it.
function isRefusal(error: unknown): boolean {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return code === 'LOG_INVALID_BATCH' || code === 'LOG_INVALID_ENTRY';
}

export class LogTransport {
  private pending: Pending[] = [];
  private bytes = 0;
  private inFlightBytes = 0;
  private flushing: Promise<void> | null = null;
  private followUp = false;
  // Pending entries per level rank: a full queue of one level skips the scan for lower ones.
  private readonly perRank = new Map<number, number>();
  dropped = 0;
  error: string | null = null;

  constructor(private readonly invoke: InvokeFn) {}

  get pendingCount(): number {
    return this.pending.length;
  }

  get queuedBytes(): number {
    return this.bytes + this.inFlightBytes;
  }

  /** Queues an entry, making room by evicting less important ones; true when it was kept. */
  add(raw: LogEntry): boolean {
    const { entry, size: json } = fitEntry(raw);
    const size = json + 1;
    const rank = levelRank(entry.level);
    while (this.bytes + this.inFlightBytes + size > MAX_QUEUE_BYTES) {
      let index = this.hasRankBelow(rank) ? this.pending.findIndex((p) => p.rank < rank) : -1;
      if (index < 0) index = this.pending.findIndex((p) => p.rank <= rank);
      if (index < 0) {
        this.dropped += 1;
        return false;
      }
      const [evicted] = this.pending.splice(index, 1);
      this.count([evicted!], -1);
      this.bytes -= evicted!.size;
      this.dropped += 1;
    }
    const item = { entry, size, rank };
    this.pending.push(item);
    this.count([item], 1);
    this.bytes += size;
    return true;
  }

  private hasRankBelow(rank: number): boolean {
    for (const [r, n] of this.perRank) if (r < rank && n > 0) return true;
    return false;
  }

  private count(items: Pending[], delta: 1 | -1): void {
    for (const { rank } of items) this.perRank.set(rank, (this.perRank.get(rank) ?? 0) + delta);
  }

  /** Joins the running flush, else sends what is pending now. */
  flush(): Promise<void> {
    if (!this.flushing) {
      this.flushing = this.drain().finally(() => {
        this.flushing = null;
      });
    }
    return this.flushing;
  }

  /** A flush for a trigger: one asked for during a drain runs right after it. */
  requestFlush(): void {
    if (this.flushing) {
      this.followUp = true;
      return;
    }
    const run = (): void => {
      this.followUp = false;
      void this.flush().then(() => {
        if (this.followUp && !this.error) run();
      }, () => {});
    };
    run();
  }

  private takeBatch(limit: number): { batch: Pending[]; bytes: number } {
    let bytes = 2;
    let count = 0;
    const max = Math.min(limit, MAX_BATCH_ENTRIES);
    while (count < max && count < this.pending.length && bytes + this.pending[count]!.size <= MAX_BATCH_BYTES) {
      bytes += this.pending[count]!.size;
      count += 1;
    }
    const batch = this.pending.splice(0, count);
    this.count(batch, -1);
    return { batch, bytes: bytes - 2 };
  }

  private async drain(): Promise<void> {
    let remaining = this.pending.length;
    while (remaining > 0 && this.pending.length > 0) {
      const { batch, bytes } = this.takeBatch(remaining);
      remaining -= batch.length;
      this.bytes -= bytes;
      this.inFlightBytes += bytes;
      try {
        await this.invoke('append_diagnostic_logs', { entries: batch.map((p) => p.entry), dropped: this.dropped });
        this.inFlightBytes -= bytes;
        this.error = null;
      } catch (error) {
        this.inFlightBytes -= bytes;
        if (isRefusal(error)) {
          this.dropped += batch.length;
          continue;
        }
        this.pending.unshift(...batch);
        this.count(batch, 1);
        this.bytes += bytes;
        this.error = TRANSPORT_FAILED;
        return;
      }
    }
  }
}
