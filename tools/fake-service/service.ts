// The fake of every remote peer the program talks to, on loopback only.
// Later work adds routes to `routes`; anything without a route or a
// scenario rule is answered 404 and still logged, so tests see stray calls.
// A route key is "METHOD /path" or a pattern whose ":name" segments match
// one path segment each ("PUT /api/files/uploads/chunk/:uploadId/:index");
// exact keys win over patterns, and patterns are tried in insertion order.
import https from 'node:https';
import { ServerResponse, type IncomingMessage } from 'node:http';
import type { AddressInfo } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import { answerPreflight, corsHeaders, isPreflight, setProgramOriginCors } from './cors.ts';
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
  /** The body as text; empty past LOGGED_BODY bytes, so uploads do not bloat the log. */
  body: string;
  bodyLength: number;
  websocket: boolean;
}

/**
 * One scripted answer: matched by method, `path` or `pathPattern` and (when
 * given) the Host header's name, used `times` times (default: forever). A
 * `silent` rule takes the request and never answers. With `hold` the route's
 * own handler runs (its change is applied) but no answer is sent; with
 * `apply` it runs and the rule's status and body are answered instead. A
 * rule with only `delayMs` lets the route answer as usual, that much later.
 */
export interface ScenarioRule {
  method?: string;
  path?: string;
  pathPattern?: string;
  host?: string;
  silent?: boolean;
  hold?: boolean;
  apply?: boolean;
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
  rawBody: Buffer;
  /** The decoded values of the route pattern's ":name" segments. */
  params: Record<string, string>;
  scenario: Scenario;
}

export type RouteHandler = (ctx: RouteContext) => void | Promise<void>;
/**
 * A WebSocket endpoint; keys are paths or ":name" patterns as for routes.
 * `refuse` may answer an upgrade with a status instead of accepting it.
 */
export interface SocketHandler {
  (socket: WebSocket, req: IncomingMessage, url: URL, params: Record<string, string>): void;
  refuse?(req: IncomingMessage, url: URL, params: Record<string, string>): Promise<{ status: number; body?: string } | undefined> | { status: number; body?: string } | undefined;
}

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
const LOGGED_BODY = 64 * 1024;

type Routes = Map<string, RouteHandler>;
const resetHooks = new WeakMap<Routes, (() => void)[]>();

/** Runs `hook` on POST /__fake/reset of every service started with `routes`. */
export function onReset(routes: Routes, hook: () => void): void {
  resetHooks.set(routes, [...(resetHooks.get(routes) ?? []), hook]);
}

/** The parameters of `path` under `pattern`, or none when it does not match. */
export function matchPath(pattern: string, path: string): Record<string, string> | undefined {
  const want = pattern.split('/');
  const have = path.split('/');
  if (want.length !== have.length) return undefined;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i += 1) {
    const part = want[i]!;
    const value = have[i]!;
    if (part.startsWith(':')) {
      if (value === '') return undefined;
      try {
        params[part.slice(1)] = decodeURIComponent(value);
      } catch {
        return undefined;
      }
    } else if (part !== value) return undefined;
  }
  return params;
}

function findRoute(routes: Routes, method: string, path: string): { handler: RouteHandler; params: Record<string, string> } | undefined {
  const exact = routes.get(`${method} ${path}`);
  if (exact) return { handler: exact, params: {} };
  const prefix = `${method} `;
  for (const [key, handler] of routes) {
    if (!key.startsWith(prefix) || !key.includes('/:')) continue;
    const params = matchPath(key.slice(prefix.length), path);
    if (params) return { handler, params };
  }
  return undefined;
}

function findSocket(sockets: Map<string, SocketHandler>, path: string): { handler: SocketHandler; params: Record<string, string> } | undefined {
  const exact = sockets.get(path);
  if (exact) return { handler: exact, params: {} };
  for (const [key, handler] of sockets) {
    if (!key.includes('/:')) continue;
    const params = matchPath(key, path);
    if (params) return { handler, params };
  }
  return undefined;
}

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

function readBody(req: IncomingMessage): Promise<Buffer> {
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
    req.on('end', () => resolve(Buffer.concat(chunks)));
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
  return (
    Array.isArray(rules) &&
    rules.every((r) => typeof r === 'object' && r !== null && (typeof r.path === 'string' || typeof r.pathPattern === 'string'))
  );
}

export async function startFakeService(options: FakeServiceOptions): Promise<FakeService> {
  const log: LoggedRequest[] = [];
  let seq = 0;
  let scenario: Scenario = { rules: [] };
  const routes = options.routes ?? new Map<string, RouteHandler>();
  const sockets = options.sockets ?? new Map<string, SocketHandler>();

  const record = (req: IncomingMessage, url: URL, body: Buffer, websocket: boolean) => {
    log.push({
      seq: ++seq,
      time: new Date().toISOString(),
      method: req.method ?? 'GET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
      rawHeaders: pairs(req.rawHeaders),
      body: body.length > LOGGED_BODY ? '' : body.toString('utf8'),
      bodyLength: body.length,
      websocket,
    });
  };

  const control = async (req: IncomingMessage, res: ServerResponse, url: URL, rawBody: Buffer) => {
    const body = rawBody.toString('utf8');
    const what = url.pathname.slice(CONTROL_PREFIX.length);
    if (what === 'requests' && req.method === 'GET') return sendJson(res, 200, log);
    if (what === 'reset' && req.method === 'POST') {
      log.length = 0;
      scenario = { rules: [] };
      setProgramOriginCors(true);
      options.proxy?.reset();
      for (const hook of resetHooks.get(routes) ?? []) hook();
      return sendJson(res, 200, { ok: true });
    }
    if (what === 'proxy' && req.method === 'GET') {
      if (!options.proxy) return sendJson(res, 404, { error: 'no proxy was started' });
      return sendJson(res, 200, { port: options.proxy.port, connections: options.proxy.connections() });
    }
    if (what === 'cors' && req.method === 'POST') {
      let parsed: unknown;
      try {
        parsed = JSON.parse(body);
      } catch {
        parsed = undefined;
      }
      const appOrigin = (parsed as { appOrigin?: unknown } | undefined)?.appOrigin;
      if (typeof appOrigin !== 'boolean') return sendJson(res, 400, { error: 'cors needs {"appOrigin": boolean}' });
      setProgramOriginCors(appOrigin);
      return sendJson(res, 200, { ok: true });
    }
    if (what === 'scenario' && req.method === 'GET') return sendJson(res, 200, scenario);
    if (what === 'scenario' && req.method === 'POST') {
      let parsed: unknown;
      try {
        parsed = JSON.parse(body);
      } catch {
        return sendJson(res, 400, { error: 'scenario is not JSON' });
      }
      if (!isScenario(parsed)) return sendJson(res, 400, { error: 'scenario needs a rules array of {path} or {pathPattern}' });
      scenario = parsed;
      return sendJson(res, 200, { ok: true });
    }
    // Peers may add control paths of their own (GET /__fake/tokens).
    const found = findRoute(routes, req.method ?? 'GET', url.pathname);
    if (found) return found.handler({ req, res, url, body, rawBody, params: found.params, scenario });
    return sendJson(res, 404, { error: `no control operation ${req.method} ${url.pathname}` });
  };

  const takeRule = (method: string, path: string, host: string): ScenarioRule | undefined => {
    const index = scenario.rules.findIndex(
      (r) =>
        (r.path === undefined ? r.pathPattern !== undefined && matchPath(r.pathPattern, path) !== undefined : r.path === path) &&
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
    let rawBody: Buffer;
    try {
      rawBody = await readBody(req);
    } catch {
      return sendJson(res, 413, { error: 'body too large' }, corsHeaders(req));
    }
    if (url.pathname.startsWith(CONTROL_PREFIX)) return control(req, res, url, rawBody);
    const method = req.method ?? 'GET';
    record(req, url, rawBody, false);
    if (isPreflight(req)) return answerPreflight(req, res);
    const body = rawBody.toString('utf8');
    const found = findRoute(routes, method, url.pathname);
    const run = async (to: ServerResponse) => {
      if (!found) return sendJson(to, 404, { error: `no fake route for ${method} ${url.pathname}` }, corsHeaders(req));
      try {
        return await found.handler({ req, res: to, url, body, rawBody, params: found.params, scenario });
      } catch (error) {
        return sendJson(to, 500, { error: String(error) }, corsHeaders(req));
      }
    };
    const rule = takeRule(method, url.pathname, requestHost(req));
    if (rule) {
      // The connection stays open until the client gives up or the fake stops.
      if (rule.silent) return;
      if (rule.hold || rule.apply) {
        // A response with no socket keeps whatever the handler writes to itself.
        await run(new ServerResponse(req));
        if (rule.hold) return;
      }
      if (rule.delayMs) await new Promise((r) => setTimeout(r, rule.delayMs));
      if (rule.body === undefined && rule.status === undefined && !rule.apply) return run(res);
      const text = typeof rule.body === 'string' ? rule.body : JSON.stringify(rule.body ?? null);
      res.writeHead(rule.status ?? 200, { 'content-type': 'application/json', ...corsHeaders(req), ...rule.headers });
      return res.end(text);
    }
    return run(res);
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'https://localhost');
    record(req, url, Buffer.alloc(0), true);
    const found = findSocket(sockets, url.pathname);
    if (!found) {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    const { handler, params } = found;
    void Promise.resolve(handler.refuse?.(req, url, params)).then((refusal) => {
      if (refusal) {
        const body = refusal.body ?? '';
        socket.end(`HTTP/1.1 ${refusal.status} Refused\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
        return;
      }
      if (socket.destroyed) return;
      wss.handleUpgrade(req, socket, head, (ws) => handler(ws, req, url, params));
    });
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
