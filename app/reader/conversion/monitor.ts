// Follows one book's conversion on the service: asks once, then on a fixed
// period while it converts. Late replies never move the progress back, and
// a failure is announced once.
import { clampPercent, FAILED_PERCENT, GENERATING_CEILING, pdfStagePercent, txtPollPercent, type ConversionStatus } from './progress.ts';

export const PDF_POLL_MS = 3000;
export const TXT_POLL_MS = 5000;
export const CREEP_MS = 5000;

export interface MonitorCallbacks {
  fetchStatus(): Promise<ConversionStatus>;
  /** The stored percent (the book configuration's `transformPercent`). */
  storedPercent(): number;
  onPercent(percent: number, textKey: string): void;
  onStatus(status: ConversionStatus): void;
  onConverted(status: ConversionStatus): void;
  onFailed(status: ConversionStatus): void;
  onError?(error: unknown): void;
}

export class ConversionMonitor {
  #timer: ReturnType<typeof setTimeout> | undefined;
  #creep: ReturnType<typeof setInterval> | undefined;
  #newest = -Infinity;
  #stopped = false;

  constructor(
    private readonly kind: 'pdf' | 'txt',
    private readonly callbacks: MonitorCallbacks,
  ) {}

  get period(): number {
    return this.kind === 'pdf' ? PDF_POLL_MS : TXT_POLL_MS;
  }

  start(): void {
    this.#stopped = false;
    void this.poll();
  }

  stop(): void {
    this.#stopped = true;
    clearTimeout(this.#timer);
    this.#stopCreep();
  }

  #stopCreep(): void {
    clearInterval(this.#creep);
    this.#creep = undefined;
  }

  #percent(value: number, textKey: string): void {
    this.callbacks.onPercent(clampPercent(value), textKey);
  }

  async poll(): Promise<void> {
    clearTimeout(this.#timer);
    let status: ConversionStatus;
    try {
      status = await this.callbacks.fetchStatus();
    } catch (error) {
      // A failed status request is logged and polling goes on.
      this.callbacks.onError?.(error);
      if (!this.#stopped) this.#timer = setTimeout(() => void this.poll(), this.period);
      return;
    }
    if (this.#stopped) return;
    const epubStatus = Number(status.epubStatus);
    if (epubStatus === 1) {
      const updatedAt = Number(status.updatedAt);
      if (Number.isFinite(updatedAt)) {
        // An older reply than one already seen says nothing new.
        if (updatedAt < this.#newest) {
          this.#timer = setTimeout(() => void this.poll(), this.period);
          return;
        }
        this.#newest = updatedAt;
      }
      this.callbacks.onStatus(status);
      this.#converting(status);
      this.#timer = setTimeout(() => void this.poll(), this.period);
      return;
    }
    this.#stopCreep();
    this.callbacks.onStatus(status);
    if (epubStatus === 2) {
      this.#percent(100, '');
      this.callbacks.onConverted(status);
    } else if (epubStatus === 3 || epubStatus === 4) {
      if (this.callbacks.storedPercent() !== FAILED_PERCENT) {
        this.callbacks.onPercent(FAILED_PERCENT, '');
        this.callbacks.onFailed(status);
      }
    }
  }

  #converting(status: ConversionStatus): void {
    const stored = this.callbacks.storedPercent();
    if (this.kind === 'txt') {
      this.#percent(txtPollPercent(stored), '');
      return;
    }
    const { percent, textKey, generating } = pdfStagePercent(status, stored);
    this.#percent(percent, textKey);
    if (!generating) this.#stopCreep();
    else if (!this.#creep) {
      this.#creep = setInterval(() => {
        const now = this.callbacks.storedPercent();
        if (now < GENERATING_CEILING) this.#percent(now + 1, textKey);
      }, CREEP_MS);
    }
  }
}
