// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, test, vi } from 'vitest';
import { announceProfileSwitch, notifyLocalChange } from '@/core/db';
import type { SyncSummary } from '@/core/stores';
import { useBooksSync, type BooksSync } from './useBooksSync.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const summary = (profileId: string, pendingCount: number): SyncSummary => ({
  initialized: true,
  profileId,
  accountId: profileId,
  generation: 0,
  revision: pendingCount,
  books: [],
  positions: {},
  cleanup: {},
  pendingCount,
  lastSyncedAt: 1,
  error: pendingCount > 0 ? { code: 'SYNC_TASK', message: 'stuck', retryable: true } : null,
});

afterEach(() => {
  localStorage.clear();
  announceProfileSwitch();
});

test('summaries are re-read on local changes and one of another profile is ignored', async () => {
  localStorage.setItem('user', JSON.stringify({ userId: 'acc-1' }));
  announceProfileSwitch();
  let answer = summary('acc-1', 2);
  const readSummary = vi.fn(async () => answer);
  const engine = { refresh: vi.fn(async () => {}), retry: vi.fn(async () => {}) };
  const events: string[] = [];
  let seen!: BooksSync;
  function Probe() {
    seen = useBooksSync({ readSummary, engine, onSyncStart: () => events.push('start'), onSyncEnd: () => events.push('end') });
    return null;
  }
  const root = createRoot(document.createElement('div'));
  await act(async () => root.render(<Probe />));
  expect(seen).toMatchObject({ syncedDone: true, pendingCount: 2, syncError: 'stuck' });

  // A read that lands after the switch to another profile.
  answer = summary('acc-1', 0);
  localStorage.setItem('user', JSON.stringify({ userId: 'acc-2' }));
  announceProfileSwitch();
  await act(async () => notifyLocalChange('acc-2'));
  expect(readSummary).toHaveBeenCalledTimes(2);
  expect(seen).toMatchObject({ syncedDone: false, pendingCount: 0, syncError: null });

  await act(async () => seen.pullLibrary());
  expect(events).toEqual(['start', 'end']);
  expect(engine.refresh).toHaveBeenCalledTimes(1);
  await act(async () => root.unmount());
});
