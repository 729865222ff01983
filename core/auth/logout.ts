// Clearing the page's data of an account. Runs once at a time; the page is
// replaced afterwards, so the marker never needs to reset.
import { runShutdownTasks } from '@/core/bridge';
import { deleteProfileDatabase, markDatabasesClearing, waitLocalTransactions } from '@/core/db';
import { authClient } from './client.ts';
import { clearPageCredentials, readLocalPendingLogout, removeLocalPendingLogout, writeLocalPendingLogout } from './storage.ts';
import type { PendingLogout, SessionView } from './types.ts';

const SHARED_DATABASE = 'AppFileSystem';

let started = false;
let running: Promise<SessionView> | null = null;

export function hasPendingLogout(): boolean {
  return started || readLocalPendingLogout() !== null;
}

function databasesOf(record: PendingLogout): string[] {
  return record.accountId && record.accountId !== SHARED_DATABASE ? [record.accountId, SHARED_DATABASE] : [SHARED_DATABASE];
}

// Nothing may open the databases once this begins, so the marking happens
// before the first wait.
function begin(record: PendingLogout): void {
  started = true;
  writeLocalPendingLogout(record);
  markDatabasesClearing(databasesOf(record));
}

async function deleteAll(names: readonly string[]): Promise<void> {
  const results = await Promise.allSettled(names.map((name) => deleteProfileDatabase(name)));
  const failed = results.find((result) => result.status === 'rejected');
  if (failed) throw failed.reason;
}

async function run(record: PendingLogout): Promise<SessionView> {
  begin(record);
  await runShutdownTasks().catch(() => {});
  await waitLocalTransactions().catch(() => {});
  clearPageCredentials(record.accountId);
  const view = await authClient.logout(record);

  const recorded = (await authClient.shellPendingLogout().catch(() => null)) ?? record;
  writeLocalPendingLogout(recorded);
  markDatabasesClearing(databasesOf(recorded));
  clearPageCredentials(recorded.accountId);
  await deleteAll(databasesOf(recorded));

  await authClient.acknowledgeLogout();
  removeLocalPendingLogout();
  return view;
}

/** A second call while one runs joins it. */
export function logoutAccount(record: PendingLogout): Promise<SessionView> {
  running ??= run(record).finally(() => {
    running = null;
  });
  return running;
}

export function resetLogoutForTests(): void {
  started = false;
  running = null;
}
