// The fake of every remote peer the program talks to, on loopback only.
// Later work adds routes to `routes`; anything without a route or a
// scenario rule is answered 404 and still logged, so tests see stray calls.
import https from 'node:https';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { answerPreflight, corsHeaders, isPreflight } from './cors.ts';
import type { CountingProxy } from './proxy.ts';

export interface LoggedRequest {
  seq: number;
  time: string;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string | string[] | undefined>;
  /** The headers as they arrived: names as written, in order, repeats kept. */
  rawHeaders: [string, string][];
  body: string;
  websocket: boolean;
}

/**
 * One scripted answer: matched by method, path and (when given) the Host
 * header's name, used `times` times (default: forever). A `silent` rule takes
 * the request and never answers.
 */
export interface ScenarioRule {
  method?: string;
  path: string;
  host?: string;
  silent?: boolean;
  status?: number;
  headers?: Record<string, string>;
  body?: unknown;
  delayMs?: number;
  times?: number;
}

export interface Scenario {
  name?: string;
  rules: ScenarioRule[];
}

export interface RouteContext {
  req: IncomingMessage;
  res: ServerResponse;
  url: URL;
  body: string;
  scenario: Scenario;
}

export type RouteHandler = (ctx: RouteContext) => void | Promise<void>;
export type SocketHandler = (socket: WebSocket, req: IncomingMessage, url: URL) => void;

export interface FakeServiceOptions {
  key: string | Buffer;
  cert: string | Buffer;
  host?: string;
  port?: number;
  routes?: Map<string, RouteHandler>;
  sockets?: Map<string, SocketHandler>;
  proxy?: CountingProxy;
}

const CONTROL_PREFIX = '/__fake/';
const MAX_BODY = 64 * 1024 * 1024;

export interface FakeService {
  port: number;
  close(): Promise<void>;
  requests(): LoggedRequest[];
}

function sendJson(res: ServerResponse, status: number, value: unknown, headers: Record<string, string> = {}) {
  const text = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(text);
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error('request body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function pairs(raw: string[]): [string, string][] {
  const out: [string, string][] = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i]!, raw[i + 1]!]);
  return out;
}

/** The Host header's name without its port, lower case ("[::1]:8443" gives "::1"). */
export function requestHost(req: IncomingMessage): string {
  const host = (req.headers.host ?? '').toLowerCase();
  if (host.startsWith('[')) {
    const end = host.indexOf(']');
    return host.slice(1, end < 0 ? undefined : end);
  }
  const colon = host.lastIndexOf(':');
  return colon >= 0 ? host.slice(0, colon) : host;
}

function isScenario(value: unknown): value is Scenario {
  if (typeof value !== 'object' || value === null) return false;
  const rules = (value as { rules?: unknown }).rules;
  return Array.isArray(rules) && rules.every((r) => typeof r === 'object' && r !== null && typeof r.path === 'string');
}

export async function startFakeService(options: FakeServiceOptions): Promise<FakeService> {
  const log: LoggedRequest[] = [];
  let seq = 0;
  let scenario: Scenario = { rules: [] };
  const routes = options.routes ?? new Map<string, RouteHandler>();
  const sockets = options.sockets ?? new Map<string, SocketHandler>();

  const record = (req: IncomingMessage, url: URL, body: string, websocket: boolean) => {
    log.push({
      seq: ++seq,
      time: new Date().toISOString(),
      method: req.method ?? 'GET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      rawHeaders: pairs(req.rawHeaders),
      body,
      websocket,
    });
  };

  const control = async (req: IncomingMessage, res: ServerResponse, url: URL, body: string) => {
    const what = url.pathname.slice(CONTROL_PREFIX.length);
    if (what === 'requests' && req.method === 'GET') return sendJson(res, 200, log);
    if (what === 'reset' && req.method === 'POST') {
      log.length = 0;
      scenario = { rules: [] };
      options.proxy?.reset();
      return sendJson(res, 200, { ok: true });
    }
    if (what === 'proxy' && req.method === 'GET') {
      if (!options.proxy) return sendJson(res, 404, { error: 'no proxy was started' });
      return sendJson(res, 200, { port: options.proxy.port, connections: options.proxy.connections() });
    }
    if (what === 'scenario' && req.method === 'GET') return sendJson(res, 200, scenario);
    if (what === 'scenario' && req.method === 'POST') {
      let parsed: unknown;
      try {
        parsed = JSON.parse(body);
      } catch {
        return sendJson(res, 400, { error: 'scenario is not JSON' });
      }
      if (!isScenario(parsed)) return sendJson(res, 400, { error: 'scenario needs a rules array of {path}' });
      scenario = parsed;
      return sendJson(res, 200, { ok: true });
    }
    // Peers may add control paths of their own (GET /__fake/tokens).
    const handler = routes.get(`${req.method} ${url.pathname}`);
    if (handler) return handler({ req, res, url, body, scenario });
    return sendJson(res, 404, { error: `no control operation ${req.method} ${url.pathname}` });
  };

  const takeRule = (method: string, path: string, host: string): ScenarioRule | undefined => {
    const index = scenario.rules.findIndex(
      (r) =>
        r.path === path &&
        (r.method === undefined || r.method.toUpperCase() === method) &&
        (r.host === undefined || r.host.toLowerCase() === host) &&
        (r.times ?? 1) > 0,
    );
    const rule = scenario.rules[index];
    if (!rule) return undefined;
    if (rule.times !== undefined) rule.times -= 1;
    return rule;
  };

  const server = https.createServer({ key: options.key, cert: options.cert }, async (req, res) => {
    const url = new URL(req.url ?? '/', 'https://localhost');
    let body: string;
    try {
      body = await readBody(req);
    } catch {
      return sendJson(res, 413, { error: 'body too large' });
    }
    if (url.pathname.startsWith(CONTROL_PREFIX)) return control(req, res, url, body);
    const method = req.method ?? 'GET';
    record(req, url, body, false);
    if (isPreflight(req)) return answerPreflight(req, res);
    const rule = takeRule(method, url.pathname, requestHost(req));
    if (rule) {
      // The connection stays open until the client gives up or the fake stops.
      if (rule.silent) return;
      if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
      const text = typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body ?? null);
      res.writeHead(rule.status ?? 200, { 'content-type': 'application/json', ...corsHeaders(req), ...rule.headers });
      return res.end(text);
    }
    const handler = routes.get(`${method} ${url.pathname}`);
    if (handler) {
      try {
        return await handler({ req, res, url, body, scenario });
      } catch (error) {
        return sendJson(res, 500, { error: String(error) });
      }
    }
    return sendJson(res, 404, { error: `no fake route for ${method} ${url.pathname}` }, corsHeaders(req));
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'https://localhost');
    record(req, url, '', true);
    const handler = sockets.get(url.pathname);
    if (!handler) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => handler(ws, req, url));
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, options.host ?? '127.0.0.1', () => resolve());
  });
  const port = (server.address() as AddressInfo).port;

  return {
    port,
    requests: () => log,
    close: () =>
      new Promise<void>((resolve) => {
        for (const client of wss.clients) client.terminate();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
