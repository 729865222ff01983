// Shapes shared by the outbox, the engine, the pull and the transfer runner.
import type { ApiSession } from '../bridge/index.ts';
import type { SyncTask } from '../db/index.ts';

export interface SyncErrorOptions {
  code?: string;
  retryable?: boolean;
  uncertain?: boolean;
  status?: number;
}

/** A failure of the sync engine; `uncertain` when the service may have applied it. */
export class SyncError extends Error {
  readonly code: string;
  readonly retryable: boolean;
  readonly uncertain: boolean;
  readonly status?: number;
  constructor(message: string, options: SyncErrorOptions = {}) {
    super(message);
    this.name = 'SyncError';
    this.code = options.code ?? 'SYNC_NETWORK';
    this.retryable = options.retryable ?? true;
    this.uncertain = options.uncertain ?? false;
    if (options.status !== undefined) this.status = options.status;
  }
}

/** One service call of the engine: `body` goes as JSON, `bytes` raw. */
export interface SyncRequest {
  method: string;
  path: string;
  body?: unknown;
  bytes?: number[] | Uint8Array;
  contentType?: string;
}

/** What the pull and the transfers need of the engine: calls checked against the session. */
export interface SyncApi {
  /** Sends through the sync transport; checks the session before and after. */
  api(session: ApiSession, request: SyncRequest): Promise<unknown>;
  /** Throws "账号已切换" (API_SESSION_CHANGED) unless the engine still serves `session`. */
  check(session: ApiSession): void;
}

/** How a task ended when it did not succeed; "discarded" removes it like a success. */
export interface TaskFailure {
  status: 'retry' | 'failed' | 'confirmation' | 'discarded';
  code?: string;
  message?: string;
  due?: number;
}

/** Sends one request to the service and answers the reply's `data`. */
export type SyncTransport = (session: ApiSession, request: SyncRequest) => Promise<unknown>;

/** Runs one `file.*` task to its end; set by the transfer runner. */
export type TransferHook = (session: ApiSession, task: SyncTask) => Promise<unknown>;

export interface SyncSnapshot {
  readonly database: string | null;
  readonly pulling: boolean;
  readonly authRequired: boolean;
}

/** Time and randomness, injectable for tests. */
export interface SyncClock {
  now(): number;
  random(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: SyncClock = {
  now: () => Date.now(),
  random: () => Math.random(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};
