// Routes of the front end's core services.
import type { RouteHandler } from '../service.ts';
import { BYTES_ROUTE, DOWNLOAD_ROUTE, REDIRECT_ROUTE, bytesRoute, redirectRoute } from './bulk-replies.ts';
import { EVENT_STREAM_ROUTE, eventStreamRoute } from './event-stream.ts';
import { REPORT_ROUTE, exceptionReportRoute } from './exception-reports.ts';
import { serviceConfigRoute } from './service-config.ts';

export function registerFrontendCoreRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('GET /api/configs', serviceConfigRoute);
  routes.set(REPORT_ROUTE, exceptionReportRoute);
  routes.set(EVENT_STREAM_ROUTE, eventStreamRoute);
  routes.set(DOWNLOAD_ROUTE, bytesRoute);
  routes.set(BYTES_ROUTE, bytesRoute);
  routes.set(REDIRECT_ROUTE, redirectRoute);
}
