// CORS for the pages of the browser tests (loopback origins) and of the
// program itself (its own page origin), each answered with its own name;
// preflights name back what they asked for. POST /__fake/cors
// {"appOrigin": false} stops the answers for the program's origin until the
// next reset, so that only the web view's allow-list lets its page through.
import type { IncomingMessage, ServerResponse } from 'node:http';

const LOOPBACK_ORIGIN = /^https?:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/;
const PROGRAM_ORIGIN = 'folivox-app://localhost';

// Ranged and resumable downloads read these; a page sees none of them unless named.
const EXPOSED = 'Content-Length, Content-Range, Accept-Ranges, ETag';

// One fake runs in each process that tests start.
let answerProgramOrigin = true;

export function setProgramOriginCors(answer: boolean): void {
  answerProgramOrigin = answer;
}

export function corsHeaders(req: IncomingMessage): Record<string, string> {
  const origin = req.headers.origin;
  return origin && (LOOPBACK_ORIGIN.test(origin) || (origin === PROGRAM_ORIGIN && answerProgramOrigin))
    ? { 'access-control-allow-origin': origin, 'access-control-expose-headers': EXPOSED, vary: 'Origin' }
    : {};
}

export function isPreflight(req: IncomingMessage): boolean {
  return req.method === 'OPTIONS' && typeof req.headers['access-control-request-method'] === 'string';
}

export function answerPreflight(req: IncomingMessage, res: ServerResponse): void {
  const allowed = corsHeaders(req);
  if (!allowed['access-control-allow-origin']) {
    res.writeHead(403).end();
    return;
  }
  const headers: Record<string, string> = {
    ...allowed,
    'access-control-allow-methods': String(req.headers['access-control-request-method']),
    'access-control-max-age': '600',
  };
  const asked = req.headers['access-control-request-headers'];
  if (typeof asked === 'string') headers['access-control-allow-headers'] = asked;
  // Chromium asks this of loopback targets reached from a loopback page.
  if (req.headers['access-control-request-private-network'] === 'true') headers['access-control-allow-private-network'] = 'true';
  res.writeHead(204, headers).end();
}
