// A server-sent-events stream for the event-stream client: `count` events
// `intervalMs` apart, comment heartbeats every `heartbeatMs`, and the end of
// the stream after the last event when `end` is 1 (else it stays open).
import type { RouteHandler } from '../service.ts';
import { corsHeaders } from './reply.ts';

export const EVENT_STREAM_ROUTE = 'GET /api/fake/events';

const number = (url: URL, name: string, fallback: number) => {
  const value = Number(url.searchParams.get(name));
  return Number.isFinite(value) && url.searchParams.has(name) ? value : fallback;
};

export const eventStreamRoute: RouteHandler = ({ req, res, url }) =>
  new Promise<void>((resolve) => {
    const count = number(url, 'count', 3);
    const intervalMs = number(url, 'intervalMs', 50);
    const heartbeatMs = number(url, 'heartbeatMs', 20);
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-store',
      ...corsHeaders(req),
    });
    res.flushHeaders();
    let sent = 0;
    const heartbeat = setInterval(() => res.write(': heartbeat\n\n'), heartbeatMs);
    const events = setInterval(() => {
      sent += 1;
      res.write(`id: ${sent}\nevent: tick\ndata: {"n":${sent}}\n\n`);
      if (sent >= count) {
        clearInterval(events);
        if (url.searchParams.get('end') === '1') finish();
      }
    }, intervalMs);
    const finish = () => {
      clearInterval(heartbeat);
      clearInterval(events);
      res.end();
      resolve();
    };
    res.on('close', finish);
  });
