// The service's own hosts for pictures and sound: the service itself, its
// public object storage and the static-file host. Addresses a service answer
// names elsewhere are never loaded: whoever wrote them would learn who reads
// what, and when.
import { buildSettings } from './settings.ts';

let serviceOrigin = '';

/** The service origin the shell resolved, once it is known. */
export function noteServiceOrigin(base: string): void {
  serviceOrigin = httpsOrigin(base) ?? '';
}

/** The https origin of a configured host, else null. */
export function httpsOrigin(host: string): string | null {
  try {
    const url = new URL(host);
    return url.protocol === 'https:' ? url.origin : null;
  } catch {
    return null;
  }
}

/** An https address on the service, its object-storage or its static host, else null. */
export function serviceHostUrl(address: string, host = buildSettings().objectStorageHost, staticHost = buildSettings().staticHost): URL | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:') return null;
  if (serviceOrigin && url.origin === serviceOrigin) return url;
  return [host, staticHost].some((h) => h && httpsOrigin(h) === url.origin) ? url : null;
}
