// The reading statistics: interval dots and finish reports. Both are taken
// only in the shape the service accepts (whole seconds, a book id), so a test
// sees a wrong body as a refused request; the bodies are in the request log.
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';

const isSeconds = (value: unknown) => Number.isInteger(value) && (value as number) > 0;

function parse(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

const intervalDot: RouteHandler = ({ req, res, body }) => {
  const dots = parse(body);
  const valid =
    Array.isArray(dots) &&
    dots.length > 0 &&
    dots.every(
      (d) => typeof d?.bookId === 'string' && d.bookId !== '' && isSeconds(d.startTime) && isSeconds(d.endTime) && d.endTime >= d.startTime,
    );
  replyJson(req, res, 200, valid ? { code: 0, msg: 'success' } : { code: 400, msg: 'invalid interval list' });
};

const finished: RouteHandler = ({ req, res, body }) => {
  const report = parse(body) as { bookId?: unknown } | undefined;
  const valid = typeof report?.bookId === 'string' && report.bookId !== '';
  replyJson(req, res, 200, valid ? { code: 0, msg: 'success' } : { code: 400, msg: 'invalid book id' });
};

export function registerReadingStatsRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('POST /stat/reading/intervalDot', intervalDot);
  routes.set('POST /stat/reading/finished', finished);
}
