import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { startCountingProxy, type CountingProxy } from './proxy.ts';
import { routes, sockets } from './routes.ts';
import { guestSign, type Refusal } from './routes/sign-in.ts';
import { startFakeService, type FakeService, type LoggedRequest } from './service.ts';

const here = dirname(fileURLToPath(import.meta.url));
let certDir: string;
let ca: string;
let service: FakeService;
let proxy: CountingProxy;

interface Reply {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: string;
}

function call(path: string, options: { method?: string; host?: string; headers?: [string, string][]; body?: string } = {}) {
  return new Promise<Reply>((resolve, reject) => {
    const headers = options.headers ?? [];
    const req = https.request(
      {
        host: '127.0.0.1',
        port: service.port,
        path,
        method: options.method ?? 'GET',
        ca,
        servername: 'localhost',
        setHost: false,
        headers: [['Host', `${options.host ?? '127.0.0.1'}:${service.port}`], ...headers].flat(),
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString() }));
      },
    );
    req.on('error', reject);
    req.end(options.body);
  });
}

const control = async (method: string, what: string, body?: string) =>
  JSON.parse((await call(`/__fake/${what}`, { method, body })).body) as unknown;

function connectThroughProxy(target: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: proxy.port, method: 'CONNECT', path: target });
    req.on('connect', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end();
  });
}

beforeAll(async () => {
  certDir = mkdtempSync(join(tmpdir(), 'folivox-fake-test-'));
  execFileSync(join(here, 'gen-test-ca'), [certDir]);
  ca = readFileSync(join(certDir, 'ca.pem'), 'utf8');
  proxy = await startCountingProxy();
  service = await startFakeService({
    key: readFileSync(join(certDir, 'server-key.pem')),
    cert: readFileSync(join(certDir, 'server.pem')),
    routes,
    sockets,
    proxy,
  });
});
afterAll(async () => {
  await service?.close();
  await proxy?.close();
  rmSync(certDir, { recursive: true, force: true });
});
beforeEach(async () => {
  await control('POST', 'reset');
});

test('the log keeps raw headers in arrival order', async () => {
  await call('/x', { headers: [['X-B', '2'], ['x-a', '1'], ['x-a', '3']] });
  const [entry] = (await control('GET', 'requests')) as LoggedRequest[];
  expect(entry!.rawHeaders.slice(0, 4)).toEqual([
    ['Host', `127.0.0.1:${service.port}`],
    ['X-B', '2'],
    ['x-a', '1'],
    ['x-a', '3'],
  ]);
});

test('rules match the host name without port, and a rule without host matches any', async () => {
  await control(
    'POST',
    'scenario',
    JSON.stringify({
      rules: [
        { path: '/h', host: 'LOCALHOST', status: 201 },
        { path: '/h', status: 202 },
        { path: '/moved', status: 302, headers: { Location: 'https://localhost/next' } },
      ],
    }),
  );
  expect((await call('/h', { host: 'localhost' })).status).toBe(201);
  expect((await call('/h', { host: '127.0.0.1' })).status).toBe(202);
  const moved = await call('/moved');
  expect(moved.status).toBe(302);
  expect(moved.headers.location).toBe('https://localhost/next');
});

test('a silent rule takes the request and never answers', async () => {
  await control('POST', 'scenario', JSON.stringify({ rules: [{ path: '/quiet', silent: true }] }));
  const outcome = await Promise.race([
    call('/quiet').then(() => 'answered'),
    new Promise<string>((r) => setTimeout(() => r('silent'), 500)),
  ]);
  expect(outcome).toBe('silent');
  const log = (await control('GET', 'requests')) as LoggedRequest[];
  expect(log.map((e) => e.path)).toEqual(['/quiet']);
});

test('the region answer names the origin the request reached', async () => {
  for (const host of ['127.0.0.1', 'localhost']) {
    const reply = await call('/server/config/region', { host });
    expect(JSON.parse(reply.body)).toEqual({
      code: 0,
      data: {
        region: { base: `https://${host}:${service.port}`, name: 'CN' },
        tts: { endpoints: [{ ws: `wss://${host}:${service.port}/tts/ws` }] },
      },
    });
  }
});

test('sign-in refusals and token lifetimes follow the scenario', async () => {
  const post = (path: string, headers: [string, string][] = [], body = '') => call(path, { method: 'POST', headers, body });
  const login = () => {
    const timestamp = String(Date.now());
    const sign = guestSign('agent', 'device', timestamp, 'n1');
    return post('/api/guests/login', [['x-user-agent', 'agent'], ['x-device-id', 'device']], `timestamp=${timestamp}&nonceStr=n1&sign=${sign}`);
  };
  await control('POST', 'scenario', JSON.stringify({ rules: [], signIn: { guestTokenMs: 5000 } }));
  const before = Date.now();
  const guest = JSON.parse((await login()).body) as { code: number; data: { guestTokenExpire: number } };
  expect(guest.code).toBe(0);
  expect(guest.data.guestTokenExpire - before).toBeGreaterThanOrEqual(5000);
  expect(guest.data.guestTokenExpire - before).toBeLessThan(6000);

  const refusals: [Refusal, number, string][] = [
    ['session', 401, '{"code":200001,"message":"session expired"}'],
    ['sessionText', 401, '{"code":"200001","message":"session expired"}'],
    ['guestSession', 401, '{"code":200009,"message":"guest session expired"}'],
    ['busy', 429, '{"code":429,"message":"too many requests"}'],
  ];
  for (const [refusal, status, body] of refusals) {
    await control('POST', 'scenario', JSON.stringify({ rules: [], signIn: { refuse: { refreshUser: refusal } } }));
    const reply = await post('/api/users/tokens', [['x-refresh-token', 'unknown']]);
    expect([reply.status, reply.body]).toEqual([status, body]);
  }
  await control('POST', 'scenario', JSON.stringify({ rules: [], signIn: { refuse: { loginGuest: 'unavailable' } } }));
  const down = await login();
  expect([down.status, down.headers['content-type']]).toEqual([503, 'text/html']);

  const tokens = (await control('GET', 'tokens')) as { kind: string; value: string }[];
  expect(tokens.map((t) => t.kind)).toEqual(expect.arrayContaining(['guestToken', 'guestRefreshToken']));
});

test('the proxy tunnels to loopback only and counts its connections until reset', async () => {
  expect(await connectThroughProxy(`127.0.0.1:${service.port}`)).toBe(200);
  expect(await connectThroughProxy('192.0.2.1:443')).toBe(403);
  expect(await control('GET', 'proxy')).toEqual({ port: proxy.port, connections: 2 });
  await control('POST', 'reset');
  expect(await control('GET', 'proxy')).toEqual({ port: proxy.port, connections: 0 });
});

test('serve writes the guest key, the update key and the port once listening and stops on SIGTERM', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'folivox-serve-test-'));
  const child = spawn(join(here, 'serve'), [dir], { stdio: 'ignore' });
  try {
    const deadline = Date.now() + 30_000;
    while (!existsSync(join(dir, 'port')) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const text = readFileSync(join(dir, 'port'), 'utf8');
    expect(text).toMatch(/^\d+\n$/);
    expect(readFileSync(join(dir, 'guest-key'), 'utf8')).toMatch(/^[0-9a-f]{64}\n$/);
    expect(readFileSync(join(dir, 'update-public-key'), 'utf8')).toMatch(/^[A-Za-z0-9+/=]{152}\n$/);
    const status = await new Promise<number>((resolve, reject) => {
      https
        .get({ host: '127.0.0.1', port: Number(text), path: '/__fake/requests', ca: readFileSync(join(dir, 'ca.pem')) }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        })
        .on('error', reject);
    });
    expect(status).toBe(200);
  } finally {
    const exited = new Promise<number | null>((r) => child.once('exit', (code) => r(code)));
    child.kill('SIGTERM');
    expect(await exited).toBe(0);
    rmSync(dir, { recursive: true, force: true });
  }
}, 40_000);
