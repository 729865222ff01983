// A running transfer goes on only while this page still owns its task and
// the API session it started under is still the current one.
import { idbRequest, runLocalTransaction, type SyncTask } from '@/core/db/index.ts';
import { SyncError, type SyncApi, type SyncClock } from '@/core/sync/index.ts';
import type { ApiSession } from '@/core/bridge/index.ts';

export const CURRENCY_INTERVAL_MS = 500;

export const cancelledError = () => new SyncError('传输已取消', { code: 'SYNC_CANCELLED', retryable: false });
export const sessionChangedError = () => new SyncError('账号已切换', { code: 'API_SESSION_CHANGED', retryable: false });

export function currencyCheck(
  session: ApiSession,
  task: SyncTask,
  api: SyncApi,
  currentSession: () => Promise<ApiSession>,
): () => Promise<void> {
  return async () => {
    const stored = await runLocalTransaction(session.database, ['tasks'], 'readonly', (tx) =>
      idbRequest(tx.objectStore('tasks').get(task.id) as IDBRequest<SyncTask | undefined>),
    );
    if (!stored || stored.status !== 'running' || stored.owner !== task.owner) throw cancelledError();
    api.check(session);
    const current = await currentSession();
    if (current.profileId !== session.profileId || current.generation !== session.generation) throw sessionChangedError();
  };
}

/** Repeats the check while the transfer runs and aborts its network work when it fails. */
export function watchCurrency(
  check: () => Promise<void>,
  controller: AbortController,
  clock: SyncClock,
): () => void {
  let checking = false;
  const handle = clock.setInterval(() => {
    if (checking || controller.signal.aborted) return;
    checking = true;
    check()
      .catch((error: unknown) => controller.abort(error))
      .finally(() => {
        checking = false;
      });
  }, CURRENCY_INTERVAL_MS);
  return () => clock.clearInterval(handle);
}
