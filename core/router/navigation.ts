import { openUrl } from '@/core/bridge';
import { logger } from '@/core/logging';
import { pageName } from './classify.ts';
import { NAVIGATION_EVENT } from './location.ts';

function resolve(href: string): URL | null {
  try {
    return new URL(href, window.location.href);
  } catch {
    return null;
  }
}

export function isInternalUrl(url: URL): boolean {
  // The page's own scheme (http, https or the web view's) and host, no credentials.
  const here = window.location;
  return url.protocol === here.protocol && url.host === here.host && !url.username && !url.password;
}

// The main web view never leaves the app origin: outside addresses go to the
// system browser through the shell.
function openOutside(url: string): void {
  openUrl(url).catch((error: unknown) => console.error('open url failed', error));
}

export function navigate(href: string, replace = false): void {
  const url = resolve(href);
  if (!url) return;
  if (!isInternalUrl(url)) {
    openOutside(url.href);
    return;
  }
  logger.info('app.route.navigation_requested', {
    from: pageName(window.location.pathname),
    to: pageName(url.pathname),
    replace,
  });
  const target = url.pathname + url.search + url.hash;
  if (replace) window.history.replaceState(null, '', target);
  else window.history.pushState(null, '', target);
  window.dispatchEvent(new Event(NAVIGATION_EVENT));
}

export function redirect(href: string): void {
  navigate(href, true);
}

function isPlainClick(event: MouseEvent): boolean {
  return (
    !event.defaultPrevented &&
    event.button === 0 &&
    !event.metaKey &&
    !event.ctrlKey &&
    !event.shiftKey &&
    !event.altKey
  );
}

export function linkOf(event: Event): HTMLAnchorElement | null {
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const link = target.closest('a');
  return link && link.hasAttribute('href') ? link : null;
}

// Links that open elsewhere (_blank, Ctrl or Shift) are the shell's to take.
export function installLinkInterception(): () => void {
  const onClick = (event: MouseEvent) => {
    if (!isPlainClick(event)) return;
    const link = linkOf(event);
    if (!link || link.hasAttribute('download')) return;
    const target = link.getAttribute('target');
    if (target && target !== '_self') return;
    const url = resolve(link.getAttribute('href') ?? '');
    if (!url || !isInternalUrl(url)) return;
    event.preventDefault();
    navigate(url.href);
  };
  document.addEventListener('click', onClick);
  return () => document.removeEventListener('click', onClick);
}

export { isPlainClick, resolve as resolveHref };
