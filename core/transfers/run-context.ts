// What each step of a running transfer works with: the session, the task, the
// abort signal of the currency watch, and service calls checked on both sides.
import type { ApiSession } from '@/core/bridge/index.ts';
import type { SyncTask } from '@/core/db/index.ts';
import type { SyncApi, SyncRequest } from '@/core/sync/index.ts';
import { untilAborted } from '@/core/net/index.ts';

export interface RunContext {
  readonly session: ApiSession;
  readonly task: SyncTask;
  /** The database holding the task and its book. */
  readonly name: string;
  readonly signal: AbortSignal;
  now(): number;
  ensureCurrent(): Promise<void>;
  call<T>(request: SyncRequest): Promise<T>;
  /** Runs local work after a currency check, stopping when the transfer is aborted. */
  step<T>(work: () => Promise<T>): Promise<T>;
}

export function runContext(
  session: ApiSession,
  task: SyncTask,
  api: SyncApi,
  signal: AbortSignal,
  ensureCurrent: () => Promise<void>,
  now: () => number,
): RunContext {
  const step = async <T>(work: () => Promise<T>): Promise<T> => {
    signal.throwIfAborted();
    await ensureCurrent();
    return untilAborted(work(), signal);
  };
  return {
    session,
    task,
    name: session.database,
    signal,
    now,
    ensureCurrent,
    step,
    async call<T>(request: SyncRequest): Promise<T> {
      const reply = await step(() => api.api(session, request));
      await ensureCurrent();
      return reply as T;
    },
  };
}
