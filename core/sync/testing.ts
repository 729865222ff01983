// Stand-ins shared by the sync engine's tests: a clock that moves only when
// told, a transport answering from a route table, and a pull that records.
import { vi } from 'vitest';
import type { ApiSession } from '../bridge/index.ts';
import type { SyncPull } from './pull.ts';
import type { SyncClock, SyncRequest, SyncTransport } from './types.ts';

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
