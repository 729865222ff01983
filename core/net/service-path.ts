// Which addresses are the service's: the page's own origin with one of the
// allowed path prefixes. Everything else is plain web traffic.
export const SERVICE_PATH_PREFIXES = ['/api', '/stat', '/server', '/oss-proxy', '/vadu/messaging/file/v1/download'];

const APP_ORIGIN = 'folivox-app://localhost';

function pageOrigin(): string {
  const origin = typeof location !== 'undefined' ? location.origin : '';
  return origin && origin !== 'null' ? origin : APP_ORIGIN;
}

// Custom schemes have an opaque `origin`, so compare scheme and host.
export function originKey(url: URL): string {
  return `${url.protocol}//${url.host}`;
}

export function isServicePath(pathname: string): boolean {
  return SERVICE_PATH_PREFIXES.some((prefix) => pathname === prefix || pathname.startsWith(`${prefix}/`));
}

/** `<pathname><search>` of a service request, or null. */
export function resolveFolivoxServicePath(input: RequestInfo | URL, origin: string = pageOrigin()): string | null {
  const text = typeof Request !== 'undefined' && input instanceof Request ? input.url : String(input);
  let url: URL;
  let base: URL;
  try {
    base = new URL(`${origin}/`);
    url = new URL(text, base);
  } catch {
    return null;
  }
  if (originKey(url) !== originKey(base)) return null;
  if (url.username || url.password || url.href.includes('#')) return null;
  if (!isServicePath(url.pathname)) return null;
  return url.pathname + url.search;
}

export function isFolivoxServiceRequest(input: RequestInfo | URL): boolean {
  return resolveFolivoxServicePath(input) !== null;
}
