// The client side of the service: the HTTP client, the request transport
// and the event-stream client.
export { apiClient, apiBase, isReportedError, OfflineError, type ApiEnvelope } from './client.ts';
export { platformFetch, setServiceTransport, type FetchLike } from './platform-fetch.ts';
export { resolveFolivoxServicePath, isFolivoxServiceRequest, SERVICE_PATH_PREFIXES } from './service-path.ts';
export { PlatformEventSource, type PlatformEventSourceOptions, type StreamEvent } from './event-source.ts';
