// The shelf pages' view of the sync: the current profile's summary, re-read
// on every local change, and the actions that refresh it.
import { useCallback, useEffect, useState } from 'react';
import { getCurrentDatabase, subscribeLocalChanges } from '@/core/db';
import { readSyncSummary, type SyncSummary } from '@/core/stores';
import type { SyncEngine } from '@/core/sync';

export interface BooksSyncOptions {
  onSyncStart?: () => void;
  onSyncEnd?: () => void;
  /** Stand-ins for tests. */
  engine?: Pick<SyncEngine, 'refresh' | 'retry'>;
  readSummary?: (name: string) => Promise<SyncSummary>;
}

export interface BooksSync {
  pullLibrary(): Promise<void>;
  pushLibrary(): Promise<void>;
  syncedDone: boolean;
  syncError: string | null;
  pendingCount: number;
  retrySync(): Promise<void>;
}

// The engine loads on first use, outside the page's first chunk.
const lazyEngine: Pick<SyncEngine, 'refresh' | 'retry'> = {
  refresh: async () => (await import('@/core/sync')).syncEngine.refresh(),
  retry: async () => (await import('@/core/sync')).syncEngine.retry(),
};

export function useBooksSync(options: BooksSyncOptions = {}): BooksSync {
  const { onSyncStart, onSyncEnd } = options;
  const engine = options.engine ?? lazyEngine;
  const readSummary = options.readSummary ?? readSyncSummary;
  const [summary, setSummary] = useState<SyncSummary | null>(null);
  const [profile, setProfile] = useState(getCurrentDatabase);

  useEffect(() => {
    let alive = true;
    const reread = () => {
      const name = getCurrentDatabase();
      setProfile(name);
      readSummary(name).then(
        (next) => {
          // A summary read before the profile changed belongs to the old one.
          if (alive && next.profileId === getCurrentDatabase()) setSummary(next);
        },
        () => {},
      );
    };
    reread();
    const unsubscribe = subscribeLocalChanges((name) => {
      if (name === getCurrentDatabase()) reread();
    });
    return () => {
      alive = false;
      unsubscribe();
    };
  }, [readSummary]);

  const refresh = useCallback(async () => {
    onSyncStart?.();
    try {
      await engine.refresh();
    } finally {
      onSyncEnd?.();
    }
  }, [engine, onSyncStart, onSyncEnd]);

  const current = summary && summary.profileId === profile ? summary : null;
  return {
    pullLibrary: refresh,
    pushLibrary: refresh,
    syncedDone: current?.initialized ?? false,
    syncError: current?.error?.message ?? null,
    pendingCount: current?.pendingCount ?? 0,
    retrySync: () => engine.retry(),
  };
}
