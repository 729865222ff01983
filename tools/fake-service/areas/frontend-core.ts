// Routes of the front end's core services.
import type { RouteHandler } from '../service.ts';
import { EVENT_STREAM_ROUTE, eventStreamRoute } from './event-stream.ts';
import { REPORT_ROUTE, exceptionReportRoute } from './exception-reports.ts';
import { serviceConfigRoute } from './service-config.ts';

export function registerFrontendCoreRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('GET /api/configs', serviceConfigRoute);
  routes.set(REPORT_ROUTE, exceptionReportRoute);
  routes.set(EVENT_STREAM_ROUTE, eventStreamRoute);
}
