// The transport of every front-end request: service paths go to the
// authenticated fetch, anything else to the browser's fetch.
import { resolveFolivoxServicePath } from './service-path.ts';

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

const unavailable: FetchLike = async () => {
  throw new TypeError('No authenticated service transport is installed');
};

let serviceTransport: FetchLike = unavailable;

/** Installs the transport for service paths (the authenticated fetch); null restores none. */
export function setServiceTransport(transport: FetchLike | null): void {
  serviceTransport = transport ?? unavailable;
}

export function platformFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (resolveFolivoxServicePath(input) !== null) return serviceTransport(input, init);
  return fetch(input, init);
}
