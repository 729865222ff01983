// Stand-ins shared by the sync tests: a clock that moves only when
// told, a transport answering from a route table, a pull that records, and
// checked service calls with scripted replies for the pull.
import { vi } from 'vitest';
import type { ApiSession } from '../bridge/index.ts';
import type { SyncPull } from './pull.ts';
import type { SyncClock, SyncRequest, SyncTransport } from './types.ts';
import { SyncError, type SyncApi } from './types.ts';

export interface TestClock extends SyncClock {
  advance(ms: number): void;
  randomValue: number;
}

/** Also drives Date.now, which the local database uses for versions and due times. */
export function testClock(start = 1_700_000_000_000): TestClock {
  let now = start;
  let next = 0;
  const intervals = new Map<number, { fn: () => void; ms: number; at: number }>();
  const clock: TestClock = {
    randomValue: 0.5,
    now: () => now,
    random: () => clock.randomValue,
    setInterval(fn, ms) {
      next += 1;
      intervals.set(next, { fn, ms, at: now + ms });
      return next;
    },
    clearInterval: (handle) => void intervals.delete(handle as number),
    setTimeout: (fn, ms) => clock.setInterval(fn, ms),
    clearTimeout: (handle) => clock.clearInterval(handle),
    advance(ms) {
      now += ms;
      for (const timer of [...intervals.values()]) {
        while (timer.at <= now && [...intervals.values()].includes(timer)) {
          timer.at += timer.ms;
          timer.fn();
        }
      }
    },
  };
  vi.spyOn(Date, 'now').mockImplementation(() => now);
  return clock;
}

export type Route = (request: SyncRequest) => unknown;

/** Answers `<METHOD> <path>` (else `<METHOD> <path without query>`); records every request. */
export function standInTransport(routes: Record<string, Route>) {
  const calls: SyncRequest[] = [];
  const transport: SyncTransport = async (_session, request) => {
    calls.push(structuredClone(request));
    const route = routes[`${request.method} ${request.path}`] ?? routes[`${request.method} ${request.path.split('?')[0]}`];
    if (!route) throw new Error(`No route for ${request.method} ${request.path}`);
    return route(request);
  };
  const sent = (method: string, path: string) => calls.filter((c) => c.method === method && c.path === path);
  return { transport, calls, sent };
}

export function recordingPull(fail?: () => unknown) {
  const calls: string[] = [];
  const step = async (label: string) => {
    calls.push(label);
    if (fail) throw fail();
  };
  const pull: SyncPull = {
    pullShelf: () => step('shelf'),
    pullGlobals: () => step('globals'),
    pullMarks: (_session, bookId, format) => step(`marks ${bookId} ${format}`),
    merge: async () => {},
  };
  return { pull, calls };
}

export const sessionFor = (database: string, generation = 1): ApiSession => ({
  profileId: `profile-${database}`,
  database,
  generation,
});

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Reply = unknown | ((request: SyncRequest) => unknown);
const SEQUENCE = Symbol('replies in turn');
interface Sequence {
  [SEQUENCE]: Reply[];
}

/** Replies handed out one per call; the last one repeats. */
export const inTurn = (...replies: Reply[]): Sequence => ({ [SEQUENCE]: replies });

export interface ScriptedApi extends SyncApi {
  requests: SyncRequest[];
  /** Replies per "METHOD path" (query cut). */
  routes: Record<string, Reply | Sequence>;
  /** From now on `check` refuses the session it was made for. */
  switchSession(): void;
}

// Checks the session before a call only, so that tests see the pull's own
// checks between a reply and its write.
export function scriptedApi(routes: Record<string, Reply | Sequence> = {}): ScriptedApi {
  let switched = false;
  const calls = new Map<string, number>();
  const api: ScriptedApi = {
    requests: [],
    routes,
    switchSession: () => {
      switched = true;
    },
    check: () => {
      if (switched) throw new SyncError('账号已切换', { code: 'API_SESSION_CHANGED', retryable: false });
    },
    async api(_session, request) {
      api.check(_session);
      api.requests.push(structuredClone(request));
      const key = `${request.method} ${request.path.split('?')[0]}`;
      const route = api.routes[key];
      if (route === undefined) throw new SyncError(`no reply for ${key}`, { code: 'SYNC_HTTP', retryable: false });
      const n = calls.get(key) ?? 0;
      calls.set(key, n + 1);
      const turns = (route as Partial<Sequence>)?.[SEQUENCE];
      const reply = turns ? turns[Math.min(n, turns.length - 1)] : route;
      // Replies are handed out as copies, as a real response would be.
      return structuredClone(typeof reply === 'function' ? (reply as (r: SyncRequest) => unknown)(request) : reply);
    },
  };
  return api;
}
