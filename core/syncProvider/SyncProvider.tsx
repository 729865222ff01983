import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useAuthStore } from '@/core/auth';
import { defaultSyncRunner, type SyncRunner } from './runner.ts';

export interface SyncContextValue {
  guestBookSyncing: boolean;
  guestBookSyncFinish: boolean;
  guestRelativeBooks: never[];
}

const NO_BOOKS: never[] = [];
const SyncContext = createContext<SyncContextValue>({ guestBookSyncing: false, guestBookSyncFinish: true, guestRelativeBooks: NO_BOOKS });

export function SyncProvider({ children, runner: given }: { children?: ReactNode; runner?: SyncRunner }) {
  const [runner] = useState(() => given ?? defaultSyncRunner());
  const userId = useAuthStore((state) => (typeof state.user?.userId === 'string' ? state.user.userId : null));
  const guest = useAuthStore((state) => !state.summary?.accountId);
  const syncing = useSyncExternalStore(runner.subscribe, runner.guestSyncing);

  useEffect(() => runner.attach(), [runner]);
  useEffect(() => {
    void runner.start();
  }, [runner, userId, guest]);

  const value = useMemo(
    () => ({ guestBookSyncing: syncing, guestBookSyncFinish: !syncing, guestRelativeBooks: NO_BOOKS }),
    [syncing],
  );
  return <SyncContext.Provider value={value}>{children}</SyncContext.Provider>;
}

export function useSyncContext(): SyncContextValue {
  return useContext(SyncContext);
}
