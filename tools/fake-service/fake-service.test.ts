import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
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
        tts: { endpoints: [{ ws: `wss://${host}:${service.port}/ep/a/wapi/v1/tts/oneshot/user/tts` }] },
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

test('the authorization page hands a one-use code bound to state and challenge to the callback', async () => {
  const post = (path: string, body: unknown, headers: [string, string][] = []) =>
    call(path, { method: 'POST', headers: [['content-type', 'application/json'], ...headers], body: JSON.stringify(body) });
  const verifier = 'v'.repeat(64);
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  const authorize = async () => {
    const created = JSON.parse(
      (await post('/api/users/pc-auth/requests', {
        clientId: 'c',
        redirectUri: 'folivox://auth/callback',
        state: 's1',
        codeChallenge: challenge,
        codeChallengeMethod: 'S256',
      })).body,
    ) as { data: { authorizationUrl: string } };
    const page = new URL(created.data.authorizationUrl);
    const reply = await call(page.pathname + page.search);
    expect(reply.status).toBe(302);
    expect(reply.body).toBe(reply.headers.location);
    return new URL(reply.headers.location ?? '');
  };
  const exchange = (code: string, codeVerifier: string, headers: [string, string][] = []) =>
    post('/api/users/pc-auth/tokens', { grantType: 'authorization_code', authorizationCode: code, codeVerifier, redirectUri: 'folivox://auth/callback' }, headers);

  const link = await authorize();
  expect([link.protocol, link.host, link.pathname, link.searchParams.get('state')]).toEqual(['folivox:', 'auth', '/callback', 's1']);
  const code = link.searchParams.get('code') ?? '';
  const wrong = await exchange(code, 'w'.repeat(64));
  expect([wrong.status, JSON.parse(wrong.body).code]).toEqual([400, 'PC_PKCE_VERIFY_FAILED']);
  const signedIn = JSON.parse((await exchange(code, verifier, [['x-g-token', 'g']])).body) as { data: Record<string, unknown> };
  expect([signedIn.data.guestMigrationStatus, signedIn.data.nickname]).toEqual(['COMPLETED', 'Reader']);
  expect((await exchange(code, verifier)).status).toBe(400);

  const second = await authorize();
  const plain = JSON.parse((await exchange(second.searchParams.get('code') ?? '', verifier)).body) as { data: Record<string, unknown> };
  expect(plain.data.guestMigrationStatus).toBe('NOT_REQUIRED');

  const outcomes: [string, Record<string, string | null>][] = [
    ['accessDenied', { error: 'access_denied', code: null }],
    ['noCode', { error: null, code: null }],
    ['longCode', { error: null, code: 'c'.repeat(4097) }],
  ];
  for (const [callback, expected] of outcomes) {
    await control('POST', 'scenario', JSON.stringify({ rules: [], signIn: { callback } }));
    const params = (await authorize()).searchParams;
    expect({ error: params.get('error'), code: params.get('code') }).toEqual(expected);
    expect(params.get('state')).toBe('s1');
  }
  await control('POST', 'scenario', JSON.stringify({ rules: [], signIn: { nickname: null } }));
  const unnamed = JSON.parse((await exchange((await authorize()).searchParams.get('code') ?? '', verifier)).body) as { data: Record<string, unknown> };
  expect('nickname' in unnamed.data).toBe(false);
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
    // The script starts Node with the TypeScript loader: most of a minute on a busy machine.
    const deadline = Date.now() + 90_000;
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
}, 120_000);

test.each([
  ['a loopback page', 'http://localhost:5173', 204, 'http://localhost:5173'],
  ['another origin', 'https://pages.example', 403, undefined],
])('a preflight from %s', async (_name, origin, status, allowed) => {
  const reply = await call('/api/configs', {
    method: 'OPTIONS',
    headers: [
      ['Origin', origin],
      ['Access-Control-Request-Method', 'GET'],
      ['Access-Control-Request-Headers', 'x-token,x-lang'],
    ],
  });
  expect(reply.status).toBe(status);
  expect(reply.headers['access-control-allow-origin']).toBe(allowed);
  if (allowed) expect(reply.headers['access-control-allow-headers']).toBe('x-token,x-lang');
});

test('the cors switch stops the answers for the program origin until a reset, and only for it', async () => {
  const preflight = (origin: string) =>
    call('/api/configs', { method: 'OPTIONS', headers: [['Origin', origin], ['Access-Control-Request-Method', 'GET']] });
  const allowed = async () => [
    (await preflight('folivox-app://localhost')).headers['access-control-allow-origin'],
    (await call('/api/configs', { headers: [['Origin', 'folivox-app://localhost']] })).headers['access-control-allow-origin'],
    (await preflight('http://localhost:5173')).headers['access-control-allow-origin'],
  ];
  expect(await control('POST', 'cors', '{"appOrigin":false}')).toEqual({ ok: true });
  expect(await allowed()).toEqual([undefined, undefined, 'http://localhost:5173']);
  expect((await call('/__fake/cors', { method: 'POST', body: '{}' })).status).toBe(400);
  await control('POST', 'reset');
  expect(await allowed()).toEqual(['folivox-app://localhost', 'folivox-app://localhost', 'http://localhost:5173']);
});

test('bulk replies send the asked size with CORS, and the redirect points inside the service', async () => {
  const origin: [string, string] = ['Origin', 'http://127.0.0.1:9'];
  const download = await call('/vadu/messaging/file/v1/download?size=3000000', { headers: [origin] });
  expect([download.status, download.body.length, download.headers['access-control-allow-origin']]).toEqual([200, 3_000_000, 'http://127.0.0.1:9']);
  const redirect = await call('/api/fake/redirect', { headers: [origin] });
  expect([redirect.status, redirect.headers.location]).toEqual([302, '/api/configs']);
});
