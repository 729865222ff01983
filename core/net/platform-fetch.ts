// The transport of every front-end request: service paths go to the
// authenticated fetch, anything else to the browser's fetch.
import { authenticatedFetch } from './authenticated-fetch.ts';
import { resolveFolivoxServicePath } from './service-path.ts';

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

let serviceTransport: FetchLike = authenticatedFetch;

/** Replaces the transport for service paths (tests); null restores the authenticated fetch. */
export function setServiceTransport(transport: FetchLike | null): void {
  serviceTransport = transport ?? authenticatedFetch;
}

export function platformFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  if (resolveFolivoxServicePath(input) !== null) return serviceTransport(input, init);
  return fetch(input, init);
}
