// A stand-in for the engine's checked service calls, for the pull's tests.
import type { ApiSession } from '../bridge/index.ts';
import { SyncError, type SyncApi, type SyncRequest } from './types.ts';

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

export function sessionFor(database: string): ApiSession {
  return Object.freeze({ profileId: database, database, generation: 1 });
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
