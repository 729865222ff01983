// The waiting indicator of PDF listening: while read-aloud waits for a page
// the service is still parsing, say so after 5 s; a failed parse is said for
// 3 s, at most once every 10 s.
import type { WindowState } from '@/tts/pdf/index.ts';

export const PARSING_AFTER_MS = 5000;
export const ERROR_SHOWN_MS = 3000;
export const ERROR_EVERY_MS = 10_000;

export interface IndicatorDeps {
  showParsing(): void;
  hideParsing(): void;
  showError(durationMs: number): void;
  now(): number;
  setTimer(fn: () => void, ms: number): () => void;
}

export interface WaitingFacts {
  /** Read-aloud is on for this book. */
  listening: boolean;
  /** The page being waited on already has paragraphs. */
  pageHasText: boolean;
  state: WindowState | undefined;
}

export class PdfWaitingIndicator {
  private waitingSince: number | null = null;
  private parsingShown = false;
  private logged = false;
  private lastError = -Infinity;
  private cancelTimer: (() => void) | null = null;

  constructor(
    private readonly deps: IndicatorDeps,
    private readonly facts: () => WaitingFacts,
  ) {}

  update(): void {
    const { listening, pageHasText, state } = this.facts();
    if (!listening || pageHasText) {
      this.waitingSince = null;
      this.hide();
      return;
    }
    const now = this.deps.now();
    this.waitingSince ??= now;
    if (state === 'error') {
      this.hide();
      if (now - this.lastError >= ERROR_EVERY_MS) {
        this.lastError = now;
        this.deps.showError(ERROR_SHOWN_MS);
      }
      this.arm(ERROR_EVERY_MS - (now - this.lastError));
      return;
    }
    if (state !== 'normal') {
      this.hide();
      return;
    }
    const waited = now - this.waitingSince;
    if (waited < PARSING_AFTER_MS) {
      this.arm(PARSING_AFTER_MS - waited);
      return;
    }
    if (!this.logged) {
      this.logged = true;
      console.warn('[PDF reading][stall] OCR took more than 5 s');
    }
    if (!this.parsingShown) {
      this.parsingShown = true;
      this.deps.showParsing();
    }
  }

  dispose(): void {
    this.waitingSince = null;
    this.hide();
  }

  private arm(ms: number): void {
    this.cancelTimer?.();
    this.cancelTimer = this.deps.setTimer(() => {
      this.cancelTimer = null;
      this.update();
    }, Math.max(0, ms));
  }

  private hide(): void {
    this.cancelTimer?.();
    this.cancelTimer = null;
    if (!this.parsingShown) return;
    this.parsingShown = false;
    this.deps.hideParsing();
  }
}
