// The page's sync engine: under the scheduler lease it sends the outbox one
// task per tick, hands file tasks to the transfer runner, and pulls the
// service's state for the current API session.
import type { ApiSession } from '../bridge/index.ts';
import { getCurrentDatabase, GUEST_DATABASE, type SyncTask } from '../db/index.ts';
import { logger } from '../logging/index.ts';
import { backoffDelay, failureDisposition } from './disposition.ts';
import { releaseSchedulerLease, takeSchedulerLease } from './lease.ts';
import { claimNextTask, completeTask, markTaskSent, renewTaskLease, retryFailedTasks } from './outbox.ts';
import { createSyncPull, type SyncPull } from './pull.ts';
import { verifyTask } from './reconcile.ts';
import { resolveRequest } from './resolve-request.ts';
import { anyBookConverting, recordPullSucceeded, recordSyncError } from './sync-status.ts';
import { syncTransport } from './transport.ts';
import {
  SyncError,
  systemClock,
  type SyncApi,
  type SyncClock,
  type SyncRequest,
  type SyncSnapshot,
  type SyncTransport,
  type TransferHook,
} from './types.ts';

export interface SyncEngine extends SyncApi {
  start(session: ApiSession, autoTick?: boolean): void;
  stop(): void;
  refresh(): Promise<void>;
  tick(): Promise<void>;
  openBook(bookId: string, format: string): () => void;
  retry(): Promise<void>;
  requireAuth(session: ApiSession): Promise<void>;
  getSnapshot(): SyncSnapshot;
  subscribe(listener: () => void): () => void;
  processTask(session: ApiSession, task: SyncTask): Promise<void>;
  resolveRequest(session: ApiSession, task: SyncTask): Promise<SyncRequest>;
  reconcile(session: ApiSession, task: SyncTask): Promise<boolean>;
  transfer: TransferHook | null;
}

export interface SyncEngineOptions {
  clock?: SyncClock;
  /** The pull; by default the one built over this engine. */
  pull?: SyncPull;
  transport?: SyncTransport;
}

interface ActiveBook {
  bookId: string;
  format: string;
  database: string;
}

const TICK_MS = 500;
const RENEW_MS = 20_000;
const PULL_MS = 60_000;
const CONVERTING_PULL_MS = 5_000;
const FAILED_PULL_MS = 30_000;
const AUTH_CODES = new Set(['SYNC_AUTH', 'AUTH_REAUTH_REQUIRED']);
const NOT_RETRYABLE_STATUSES = new Set([400, 401, 403, 404]);
const UNVERIFIED_MESSAGE = '上次请求可能已送达，未能核实；请确认后继续';

const isFileTask = (task: SyncTask) => task.operation.startsWith('file.');

function sameSession(a: ApiSession, b: ApiSession): boolean {
  return a.profileId === b.profileId && a.generation === b.generation && a.database === b.database;
}

function online(): boolean {
  const flag = typeof navigator === 'undefined' ? undefined : (navigator as { onLine?: unknown }).onLine;
  return typeof flag === 'boolean' ? flag : true;
}

function pageVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState === 'visible';
}

function errorCode(error: unknown): string | undefined {
  const code = error && typeof error === 'object' ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : undefined;
}

function asSyncError(error: unknown): SyncError {
  if (error instanceof SyncError) return error;
  const { message, status } = (error && typeof error === 'object' ? error : {}) as { message?: unknown; status?: unknown };
  return new SyncError(typeof message === 'string' && message ? message : '同步未完成', {
    code: 'SYNC_NETWORK',
    retryable: !NOT_RETRYABLE_STATUSES.has(Number(status)),
  });
}

export function createSyncEngine(options: SyncEngineOptions = {}): SyncEngine {
  const clock = options.clock ?? systemClock;
  const transport = options.transport ?? syncTransport;
  let pull = options.pull;

  let session: ApiSession | null = null;
  let running = false;
  let runId = 0;
  let timer: unknown = null;
  let owner = '';
  let refreshRequested = false;
  let nextPull = 0;
  let stopped = true;
  const activeBooks = new Map<string, ActiveBook>();
  const listeners = new Set<() => void>();
  let snapshot: SyncSnapshot = Object.freeze({ database: null, pulling: false, authRequired: false });

  function publish(change: Partial<SyncSnapshot>): void {
    const next = { ...snapshot, ...change };
    if (next.database === snapshot.database && next.pulling === snapshot.pulling && next.authRequired === snapshot.authRequired) {
      return;
    }
    snapshot = Object.freeze(next);
    for (const listener of [...listeners]) {
      try {
        listener();
      } catch {
        // One listener's failure must not keep the others uninformed.
      }
    }
  }

  const serves = (served: ApiSession) => !stopped && session !== null && sameSession(session, served);
  const live = (served: ApiSession, run: number) => run === runId && serves(served);

  function check(served: ApiSession): void {
    if (!serves(served)) throw new SyncError('账号已切换', { code: 'API_SESSION_CHANGED', retryable: false });
  }

  async function api(served: ApiSession, request: SyncRequest): Promise<unknown> {
    check(served);
    const data = await transport(served, request);
    check(served);
    return data;
  }

  async function send(served: ApiSession, task: SyncTask, request: SyncRequest): Promise<unknown> {
    if (!isFileTask(task)) return api(served, request);
    const transfer = engine.transfer;
    if (!transfer) throw new SyncError('文件服务尚未就绪', { code: 'SYNC_DEPENDENCY' });
    return transfer(served, task);
  }

  async function settleFailure(served: ApiSession, task: SyncTask, error: unknown): Promise<void> {
    const name = served.database;
    const failure = asSyncError(error);
    if (failure.code === 'API_SESSION_CHANGED') return;
    if (task.ambiguous && failure.uncertain) {
      const verified = await verifyTask(api, served, task).catch(() => ({ found: false, result: undefined }));
      if (verified.found) {
        await completeTask(name, task, undefined, verified.result, clock.now());
        return;
      }
    }
    const status = failureDisposition(task, failure);
    logger.warn('sync.task_failed', {
      operation: task.operation,
      errorCode: failure.code,
      retryable: failure.retryable,
      disposition: status,
    });
    const due = clock.now() + backoffDelay(task.attempts, clock.random());
    await completeTask(name, task, { status, code: failure.code, message: failure.message, due }, undefined, clock.now());
    if (AUTH_CODES.has(failure.code)) await requireAuth(served);
  }

  async function processTask(served: ApiSession, task: SyncTask): Promise<void> {
    const name = served.database;
    const run = runId;
    const renewal = clock.setInterval(() => {
      void renewTaskLease(name, task, clock.now()).catch(() => {});
    }, RENEW_MS);
    try {
      if (task.needsVerification) {
        const verified = await verifyTask(api, served, task).catch(() => ({ found: false, result: undefined }));
        if (!live(served, run)) return;
        if (verified.found) await completeTask(name, task, undefined, verified.result, clock.now());
        else await completeTask(name, task, { status: 'confirmation', message: UNVERIFIED_MESSAGE, due: 0 }, undefined, clock.now());
        return;
      }
      try {
        const request = await engine.resolveRequest(served, task);
        check(served);
        await markTaskSent(name, task, clock.now());
        const data = await send(served, task, request);
        check(served);
        await completeTask(name, task, undefined, data, clock.now());
        refreshRequested = true;
      } catch (error) {
        // A send cut off by a stop or a session change is left to its lease.
        if (!live(served, run)) return;
        await settleFailure(served, task, error);
      }
    } finally {
      clock.clearInterval(renewal);
    }
  }

  async function pullAll(served: ApiSession): Promise<void> {
    const name = served.database;
    pull ??= createSyncPull(engine);
    await pull.pullShelf(served);
    if (name === GUEST_DATABASE) return;
    await pull.pullGlobals(served);
    for (const book of [...activeBooks.values()]) {
      if (book.database === name) await pull.pullMarks(served, book.bookId, book.format);
    }
  }

  async function pullIfDue(served: ApiSession, run: number): Promise<void> {
    if (!(refreshRequested || pageVisible()) || clock.now() < nextPull) return;
    const name = served.database;
    refreshRequested = false;
    publish({ pulling: true });
    try {
      await pullAll(served);
      nextPull = clock.now() + ((await anyBookConverting(name)) ? CONVERTING_PULL_MS : PULL_MS);
      await recordPullSucceeded(name, clock.now());
    } catch (error) {
      const code = errorCode(error);
      if (!live(served, run) || code === 'API_SESSION_CHANGED') return;
      if (code !== undefined && AUTH_CODES.has(code)) {
        await requireAuth(served);
        return;
      }
      nextPull = clock.now() + FAILED_PULL_MS;
      await recordSyncError(name, { code: 'SYNC_PULL', message: '拉取失败，已保留本地数据', retryable: true });
    } finally {
      if (run === runId) publish({ pulling: false });
    }
  }

  async function tick(): Promise<void> {
    const served = session;
    if (running || !served || stopped || !online()) return;
    running = true;
    const run = runId;
    const name = served.database;
    const leaseOwner = owner;
    let renewal: unknown = null;
    try {
      if (!(await takeSchedulerLease(name, leaseOwner, clock.now()))) return;
      renewal = clock.setInterval(() => {
        void takeSchedulerLease(name, leaseOwner, clock.now(), true);
      }, RENEW_MS);
      const task = await claimNextTask(name, leaseOwner, clock.now());
      if (task) {
        // A failing task stays running until its lease runs out.
        const work = processTask(served, task).catch(() => {});
        if (!isFileTask(task)) await work;
      }
      if (!live(served, run)) return;
      await pullIfDue(served, run);
    } catch {
      // The local database failed; the next tick tries again.
    } finally {
      if (renewal !== null) clock.clearInterval(renewal);
      await releaseSchedulerLease(name, leaseOwner);
      if (run === runId) running = false;
    }
  }

  function stop(): void {
    stopped = true;
    runId += 1;
    running = false;
    if (timer !== null) clock.clearInterval(timer);
    timer = null;
    session = null;
    publish({ database: null, pulling: false, authRequired: false });
  }

  function start(served: ApiSession, autoTick = true): void {
    stop();
    session = served;
    publish({ database: served.database, pulling: false, authRequired: false });
    owner = crypto.randomUUID();
    stopped = false;
    refreshRequested = true;
    // The pull time of the session served before must not hold back this one's first pull.
    nextPull = 0;
    if (autoTick) {
      timer = clock.setInterval(() => void tick(), TICK_MS);
      void tick();
    }
  }

  async function refresh(): Promise<void> {
    refreshRequested = true;
    nextPull = 0;
    await tick();
  }

  async function requireAuth(served: ApiSession): Promise<void> {
    if (!serves(served)) return;
    const database = served.database;
    stop();
    publish({ database, pulling: false, authRequired: true });
    await recordSyncError(database, { code: 'SYNC_AUTH', message: '请重新登录', retryable: false });
  }

  const engine: SyncEngine = {
    start,
    stop,
    refresh,
    tick,
    check,
    api,
    processTask,
    requireAuth,
    transfer: null,
    resolveRequest: (served, task) => resolveRequest({ api, now: () => clock.now() }, served, task),
    reconcile: async (served, task) => (await verifyTask(api, served, task)).found,
    openBook(bookId, format) {
      const record: ActiveBook = { bookId, format, database: session?.database ?? getCurrentDatabase() };
      const key = `${bookId}:${format}`;
      activeBooks.set(key, record);
      void refresh().catch(() => {});
      return () => {
        if (activeBooks.get(key) === record) activeBooks.delete(key);
      };
    },
    async retry() {
      if (!session || stopped) throw new Error('Sync session is unavailable');
      await retryFailedTasks(session.database);
      await refresh();
    },
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
  return engine;
}

export const syncEngine: SyncEngine = createSyncEngine();
