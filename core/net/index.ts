// The client side of the service: the HTTP client, the authenticated fetch
// and its transport, and the event-stream client.
export { apiClient, apiClientReady, apiBase, APP_NAME_HEADER, isReportedError, OfflineError, type ApiEnvelope } from './client.ts';
export { platformFetch, setServiceTransport, type FetchLike } from './platform-fetch.ts';
export {
  authenticatedFetch,
  desktopApiFetch,
  ServiceRequestError,
  untilAborted,
} from './authenticated-fetch.ts';
export { getRequestContext, resetRequestContextForTests, type WebviewRequestContext } from './request-context.ts';
export { resolveFolivoxServicePath, isFolivoxServiceRequest, SERVICE_PATH_PREFIXES } from './service-path.ts';
export { EventStreamParser, PlatformEventSource, type PlatformEventSourceOptions, type StreamEvent } from './event-source.ts';
