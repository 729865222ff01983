export { classifyRoute, isLibraryPath, normalizePath, pageName, type RouteClass } from './classify.ts';
export { installLinkInterception, isInternalUrl, navigate, redirect } from './navigation.ts';
export { PageLocationProvider, router, useLiveLocation, usePathname, useRouter, useSearchParams, useShareParams, type Router } from './hooks.ts';
export { goToLibrary, goToSignIn, openReader } from './pages.ts';
export { ROUTE_LOADING_EVENT, startRouteLoading } from './loading.ts';
export { getCommittedRoute, RouteCommitTracker, RouteObserver, subscribeCommittedRoute, useCommittedRoute } from './commit.tsx';
export { RouteLoadingOverlay } from './RouteLoadingOverlay.tsx';
