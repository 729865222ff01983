// The route table: each path's page module, loaded on demand.
import { lazy, Suspense, useDeferredValue, type ComponentType, type ReactNode } from 'react';
import { classifyRoute, normalizePath, PageLocationProvider, RouteCommitTracker, useLiveLocation } from '@/core/router';
import { runStartupStep, type AppRoutes } from '@/core/startup';
import { lazyLoaded, type PreloadedComponent } from '@/core/utils';
import { followReaderRoute } from './reader/ahead.ts';

type Module = { default: ComponentType<{ children?: ReactNode }> };

type PageComponent = PreloadedComponent<{ children?: ReactNode }>;

// Each page module loads inside its own start-up step, so the log shows how
// long the first screen waited for its code.
function page(name: string, load: () => Promise<Module>): PageComponent {
  return lazyLoaded(() => runStartupStep(`module:@/app/${name}`, load));
}

const pages: Record<string, PageComponent> = {
  '/': page('page', () => import('@/app/page.tsx')),
  '/auth': page('auth/page', () => import('@/app/auth/page.tsx')),
  '/contactus': page('contactus/page', () => import('@/app/contactus/page.tsx')),
  '/font': page('font/page', () => import('@/app/font/page.tsx')),
  '/import': page('import/page', () => import('@/app/import/page.tsx')),
  '/library': page('library/page', () => import('@/app/library/page.tsx')),
  '/library/libraryDetail': page('library/libraryDetail/page', () => import('@/app/library/libraryDetail/page.tsx')),
  '/library/libraryFindBooks': page('library/libraryFindBooks/page', () => import('@/app/library/libraryFindBooks/page.tsx')),
  '/library/notes': page('library/notes/page', () => import('@/app/library/notes/page.tsx')),
  '/library/profiles': page('library/profiles/page', () => import('@/app/library/profiles/page.tsx')),
  '/library/voices': page('library/voices/page', () => import('@/app/library/voices/page.tsx')),
  '/reader': page('reader/page', () => import('@/app/reader/page.tsx')),
  share: page('s/[code]/page', () => import('@/app/s/[code]/page.tsx')),
};

const LibraryLayout = page('library/layout', () => import('@/app/library/layout.tsx'));
// The podcast monitor, toasts and player live for the whole page.
const PodcastHost = lazy(() => import('@/app/podcast-player/PodcastHost.tsx'));

// Starts loading a path's modules at once: a library page need not wait for
// its layout's code, nor either of them for the widget library.
export function preloadRoute(path: string): void {
  const route = classifyRoute(path);
  void (pages[route.page] ?? pages['/']!).preload().catch(() => {});
  if (route.usesLibraryLayout) void LibraryLayout.preload().catch(() => {});
  // The home page only redirects to the shelf, whose code need not wait for that.
  else if (route.page === '/') preloadRoute('/library');
}

// The page follows the path as a transition: while a new page's code loads,
// the old page stays instead of an empty frame, and the new one shows as soon
// as its code is there (a suspended plain update is revealed only after
// React's fallback throttle, some 300 ms). Path and query are deferred
// together, so the old page keeps reading its own query until it goes.
export function RouteView() {
  const live = useLiveLocation();
  followReaderRoute(normalizePath(live.path), live.search);
  const location = useDeferredValue(live);
  const path = location.path;
  const route = classifyRoute(path);
  const Page = pages[route.page] ?? pages['/']!;
  preloadRoute(path);
  const content = (
    <>
      <Page key={route.page} />
      <RouteCommitTracker path={route.path} />
    </>
  );
  return (
    <>
      <PageLocationProvider value={location}>{route.usesLibraryLayout ? <LibraryLayout>{content}</LibraryLayout> : content}</PageLocationProvider>
      <Suspense>
        <PodcastHost />
      </Suspense>
    </>
  );
}

export const appRoutes: AppRoutes = { View: RouteView, preload: preloadRoute };
