import { createContext, useContext, useMemo, useSyncExternalStore } from 'react';
import { getLocationSnapshot, NAVIGATION_EVENT, subscribeLocation, type LocationSnapshot } from './location.ts';
import { navigate } from './navigation.ts';

const serverSnapshot = () => ({ path: '/', search: '' });

// The location a page was rendered for. While the next page's code loads the
// old page stays on screen; it must not see the new path's query as its own
// (the reader would open an empty key on its way out).
const PageLocation = createContext<LocationSnapshot | null>(null);
export const PageLocationProvider = PageLocation.Provider;

/** The window's location as it is now, whatever page is shown. */
export function useLiveLocation(): LocationSnapshot {
  return useSyncExternalStore(subscribeLocation, getLocationSnapshot, serverSnapshot);
}

/** The page's own location inside the route view, else the live one. */
export function useLocationSnapshot(): LocationSnapshot {
  const live = useLiveLocation();
  return useContext(PageLocation) ?? live;
}

export function usePathname(): string {
  return useLocationSnapshot().path;
}

export function useSearchParams(): URLSearchParams {
  const { search } = useLocationSnapshot();
  return useMemo(() => new URLSearchParams(search), [search]);
}

export function shareParams(path: string): { code?: string } {
  const match = /^\/s\/([^/]+)\/?$/.exec(path);
  if (!match?.[1]) return {};
  try {
    return { code: decodeURIComponent(match[1]) };
  } catch {
    return { code: match[1] };
  }
}

export function useShareParams(): { code?: string } {
  const path = usePathname();
  return useMemo(() => shareParams(path), [path]);
}

export interface Router {
  back(): void;
  forward(): void;
  refresh(): void;
  push(href: string): void;
  replace(href: string): void;
  prefetch(href: string): void;
}

export const router: Router = {
  back: () => window.history.back(),
  forward: () => window.history.forward(),
  refresh: () => window.dispatchEvent(new Event(NAVIGATION_EVENT)),
  push: (href) => navigate(href),
  replace: (href) => navigate(href, true),
  prefetch: () => {},
};

export function useRouter(): Router {
  return router;
}
