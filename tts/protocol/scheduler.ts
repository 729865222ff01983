// Admits one synthesis stream at a time, in arrival order, and can hold back
// the sending of further text while streams already sent keep receiving.

export interface StreamSlot {
  /** Aborted when the caller aborts or the scheduler cancels. */
  signal: AbortSignal;
  release(): void;
}

interface Entry {
  seq: number;
  queuedAt: number;
  controller: AbortController;
  resolve(slot: StreamSlot | undefined): void;
  detach(): void;
}

export class TTSStreamScheduler {
  private queue: Entry[] = [];
  private active: Entry | null = null;
  private suspended = false;
  private seq = 0;
  private submissionWaiters = new Set<() => void>();

  constructor(private readonly log: (event: string, metadata?: Record<string, unknown>) => void = () => {}) {}

  acquire(signal?: AbortSignal): Promise<StreamSlot | undefined> {
    if (signal?.aborted) return Promise.resolve(undefined);
    return new Promise((resolve) => {
      const controller = new AbortController();
      const onAbort = () => {
        if (this.queue.includes(entry)) {
          this.queue = this.queue.filter((e) => e !== entry);
          entry.detach();
          resolve(undefined);
        } else controller.abort();
      };
      const entry: Entry = {
        seq: ++this.seq,
        queuedAt: Date.now(),
        controller,
        resolve,
        detach: () => signal?.removeEventListener('abort', onAbort),
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      this.queue.push(entry);
      this.next();
    });
  }

  private next(): void {
    if (this.active || this.suspended) return;
    const entry = this.queue.shift();
    if (!entry) return;
    this.active = entry;
    let released = false;
    entry.resolve({
      signal: entry.controller.signal,
      release: () => {
        if (released) return;
        released = true;
        entry.detach();
        if (this.active === entry) this.active = null;
        this.next();
      },
    });
  }

  get isSuspended(): boolean {
    return this.suspended;
  }

  suspend(): void {
    if (this.suspended) return;
    this.suspended = true;
    this.log('tts.stream.submission_suspended', { message: 'further text held back, batches already sent are still received' });
  }

  resume(): void {
    this.suspended = false;
    for (const wake of [...this.submissionWaiters]) wake();
    this.next();
  }

  /** Waits while submission is held back; answers whether the caller is still live. */
  waitForSubmission(signal?: AbortSignal): Promise<boolean> {
    if (signal?.aborted) return Promise.resolve(false);
    if (!this.suspended) return Promise.resolve(true);
    return new Promise((resolve) => {
      const done = (live: boolean) => {
        this.submissionWaiters.delete(wake);
        signal?.removeEventListener('abort', onAbort);
        resolve(live);
      };
      const wake = () => done(!signal?.aborted);
      const onAbort = () => done(false);
      this.submissionWaiters.add(wake);
      signal?.addEventListener('abort', onAbort, { once: true });
    });
  }

  /** Aborts every queued stream and the active one. */
  cancel(): void {
    for (const entry of this.queue.splice(0)) {
      entry.detach();
      entry.resolve(undefined);
    }
    this.active?.controller.abort();
  }
}
