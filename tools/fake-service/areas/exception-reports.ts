// The business-exception report endpoint: a form body whose `log` is a JSON
// list of reports. Anything else is refused, so a malformed sender shows.
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';

export const REPORT_ROUTE = 'POST /dorvinLog/folivox/report';

function isReportList(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every(
      (r) => typeof r === 'object' && r !== null && typeof r.eventType === 'string' && typeof r.logTime === 'number',
    )
  );
}

export const exceptionReportRoute: RouteHandler = ({ req, res, body }) => {
  const type = String(req.headers['content-type'] ?? '');
  let reports: unknown;
  try {
    reports = JSON.parse(new URLSearchParams(body).get('log') ?? '');
  } catch {
    reports = undefined;
  }
  if (!type.startsWith('application/x-www-form-urlencoded') || !isReportList(reports)) {
    return replyJson(req, res, 400, { code: 400, success: false, msg: 'invalid report batch' });
  }
  return replyJson(req, res, 200, { code: 0, success: true, data: { accepted: (reports as unknown[]).length } });
};
