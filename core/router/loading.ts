import { isLibraryPath } from './classify.ts';
import { resolveHref } from './navigation.ts';

export const ROUTE_LOADING_EVENT = 'folivox-route-loading-start';

export interface RouteLoadingDetail {
  url: string;
}

// Moves inside the library share one layout and load nothing to wait for.
export function isLibraryMove(target: URL): boolean {
  return (
    target.origin === window.location.origin &&
    isLibraryPath(window.location.pathname) &&
    isLibraryPath(target.pathname)
  );
}

export function startRouteLoading(url: string): void {
  const target = resolveHref(url);
  if (!target) return;
  const here = window.location;
  if (target.origin === here.origin && target.pathname === here.pathname && target.search === here.search) return;
  if (isLibraryMove(target)) return;
  window.dispatchEvent(new CustomEvent<RouteLoadingDetail>(ROUTE_LOADING_EVENT, { detail: { url: target.href } }));
}
