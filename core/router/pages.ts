import type { Router } from './hooks.ts';
import { startRouteLoading } from './loading.ts';

export interface PageNavigationOptions {
  replace?: boolean;
}

function go(router: Router, href: string, options?: PageNavigationOptions): string {
  startRouteLoading(href);
  if (options?.replace) router.replace(href);
  else router.push(href);
  return href;
}

function withQuery(base: string, query?: string | Record<string, string>): string {
  if (!query) return base;
  const text = typeof query === 'string' ? query.replace(/^[?&]/, '') : new URLSearchParams(query).toString();
  if (!text) return base;
  return base + (base.includes('?') ? '&' : '?') + text;
}

export function openReader(
  router: Router,
  bookKey: string,
  extraQuery?: string | Record<string, string>,
  options?: PageNavigationOptions,
): string {
  return go(router, withQuery(`/reader?ids=${encodeURIComponent(bookKey)}`, extraQuery), options);
}

export function goToSignIn(router: Router): string {
  const { pathname, search } = window.location;
  const onAuth = pathname === '/auth' || pathname.startsWith('/auth/');
  const href = onAuth ? '/' : `/auth?redirect=${encodeURIComponent(pathname + search)}`;
  return go(router, href);
}

export function goToLibrary(
  router: Router,
  query?: string | Record<string, string>,
  options?: PageNavigationOptions,
): string {
  return go(router, withQuery('/library', query), options);
}
