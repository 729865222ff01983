import { useEffect, useLayoutEffect, useRef, useSyncExternalStore } from 'react';
import { logger } from '@/core/logging';
import { normalizePath, pageName } from './classify.ts';
import { usePathname } from './hooks.ts';

let committed: string | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

export function getCommittedRoute(): string | null {
  return committed;
}

export function subscribeCommittedRoute(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useCommittedRoute(): string | null {
  return useSyncExternalStore(subscribeCommittedRoute, getCommittedRoute, () => null);
}

// Rendered after the page: its layout effect runs once the page is in the DOM.
export function RouteCommitTracker({ path }: { path: string }) {
  useLayoutEffect(() => {
    const own = normalizePath(path);
    committed = own;
    logger.info('app.route.committed', { route: pageName(own) });
    notify();
    return () => {
      if (committed === own) {
        committed = null;
        notify();
      }
    };
  }, [path]);
  return null;
}

export function RouteObserver() {
  const path = usePathname();
  const previous = useRef<string | null>(null);
  useEffect(() => {
    const route = pageName(path);
    logger.info('app.route.observed', { from: previous.current, route });
    previous.current = route;
  }, [path]);
  return null;
}
