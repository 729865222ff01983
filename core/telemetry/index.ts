// Outward telemetry: business-exception reports, the network probe and analytics.
export {
  reportBusinessException,
  reportBusinessExceptionNow,
  reporterEnabled,
  setReportContext,
  startExceptionReporter,
  resetExceptionReporterForTests,
  REPORT_PATH,
  PENDING_REPORTS_KEY,
  type BusinessExceptionType,
  type ExceptionReport,
  type ReportContext,
} from './report.ts';
export { normalizeError, type NormalizedError } from './normalize.ts';
export { collectNetworkInfo, netInfo, type NetworkInfo, type ProbeRecord } from './network.ts';
export { analyticsEvents } from './analytics-events.ts';
export { initAnalytics, sendWebLog, analyticsEnabled, setAnalyticsUser, type AnalyticsEvent } from './analytics.ts';
export { WebLogProvider, useWebLog, type WebLog } from './web-log.tsx';
