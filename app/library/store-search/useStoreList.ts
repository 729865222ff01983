// The store list of the search page: the cached choice at once, then the
// service's answer, cached for next time.
import { useEffect } from 'react';
import { useAuthStore } from '@/core/auth';
import { appEventBus, AppEvents } from '@/core/events';
import { fetchStores } from './api.ts';
import { useFindBooksStore } from './searchFlow.ts';
import { readCachedStores, writeCachedStores } from './storeChoice.ts';

export async function loadStoreList(onSignedOut: () => void): Promise<void> {
  const cached = readCachedStores();
  useFindBooksStore.setState({ bookStores: cached.bookStores, userStores: cached.usersStores, storeResultSize: cached.storeResultSize });
  if (!useAuthStore.getState().summary?.accountId) return onSignedOut();
  try {
    const answer = await fetchStores();
    const choice = { bookStores: answer.stores, usersStores: answer.userStores, storeResultSize: answer.size };
    writeCachedStores(choice);
    useFindBooksStore.setState({ bookStores: answer.stores, userStores: answer.userStores, storeResultSize: answer.size });
  } catch {
    // The cached list stays; the client has reported the failure.
  }
}

export function useStoreList(enabled: boolean, onSignedOut: () => void): void {
  useEffect(() => {
    if (!enabled) return;
    const load = () => void loadStoreList(onSignedOut);
    load();
    appEventBus.on(AppEvents.getBookStores, load);
    return () => appEventBus.off(AppEvents.getBookStores, load);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled]);
}
