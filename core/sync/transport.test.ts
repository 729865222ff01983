import { describe, expect, test, vi } from 'vitest';
import { ApiSessionChangedError, type ApiSession } from '../bridge/index.ts';
import { authenticatedFetch, ServiceRequestError } from '../net/index.ts';
import { syncTransport } from './transport.ts';
import { SyncError } from './types.ts';

vi.mock('../net/index.ts', async (original) => ({
  ...(await original<typeof import('../net/index.ts')>()),
  authenticatedFetch: vi.fn(),
}));

const fetchMock = vi.mocked(authenticatedFetch);
const session: ApiSession = { profileId: 'p1', database: 'u1', generation: 3 };

const json = (body: unknown, status = 200) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

async function failureOf(method: string): Promise<SyncError> {
  const error = await syncTransport(session, { method, path: '/api/x', body: {} }).catch((e: unknown) => e);
  expect(error).toBeInstanceOf(SyncError);
  return error as SyncError;
}



describe('syncTransport sends', () => {
  test('JSON bodies with the app name, and answers the reply data', async () => {
    fetchMock.mockResolvedValue(json({ code: 0, data: { ok: 1 } }));
    expect(await syncTransport(session, { method: 'post', path: '/api/a?b=1', body: [{ id: 1 }] })).toEqual({ ok: 1 });
    const [path, init, used] = fetchMock.mock.lastCall!;
    expect(path).toBe('/api/a?b=1');
    expect(init).toMatchObject({ method: 'POST', body: '[{"id":1}]' });
    expect(init?.headers).toEqual({ 'content-type': 'application/json', 'x-app-name': 'dorezoriz' });
    expect(used).toBe(session);
  });

  test('bytes raw with their content type, and no body with a GET', async () => {
    fetchMock.mockImplementation(async () => json({ code: '0', data: null }));
    await syncTransport(session, { method: 'PUT', path: '/api/f', bytes: [1, 2, 255], contentType: 'application/octet-stream' });
    const [, put] = fetchMock.mock.lastCall!;
    expect(put?.body).toEqual(new Uint8Array([1, 2, 255]));
    expect((put?.headers as Record<string, string>)['content-type']).toBe('application/octet-stream');
    await syncTransport(session, { method: 'GET', path: '/api/g', body: { ignored: true } });
    expect(fetchMock.mock.lastCall![1]?.body).toBeUndefined();
  });

  test('nothing to a path outside the service, and says so for certain', async () => {
    const calls = fetchMock.mock.calls.length;
    const error = await syncTransport(session, { method: 'POST', path: 'https://elsewhere.test/api/x' }).catch((e: unknown) => e);
    expect(error).toMatchObject({ message: '请求未完成', uncertain: false });
    expect(fetchMock.mock.calls.length).toBe(calls);
  });
});

describe('syncTransport maps failures', () => {
  type Row = [string, string, () => Promise<Response>, Partial<SyncError>];
  const refused = (error: unknown) => async () => {
    throw error;
  };
  const status = (code: number) => () => Promise.resolve(new Response('nope', { status: code }));
  test.each<Row>([
    ['a network error after sending', 'POST', refused(new TypeError('Failed to fetch')), { message: '请求未完成', code: 'SYNC_NETWORK', retryable: true, uncertain: true }],
    ['a time-out', 'PUT', refused(new DOMException('Request timed out', 'TimeoutError')), { code: 'SYNC_NETWORK', uncertain: true }],
    ['a network error of a GET', 'GET', refused(new TypeError('Failed to fetch')), { code: 'SYNC_NETWORK', uncertain: false }],
    ['a session change', 'POST', refused(new ApiSessionChangedError()), { code: 'API_SESSION_CHANGED', retryable: false, uncertain: false }],
    ['a rejected sign-in', 'POST', refused(new ServiceRequestError('Authentication rejected', 'AUTH_REAUTH_REQUIRED')), { code: 'AUTH_REAUTH_REQUIRED', retryable: false, uncertain: false }],
    ['a body over the size limit', 'POST', refused(new ServiceRequestError('Request body exceeds 32 MiB', 'API_REQUEST_INVALID')), { code: 'API_REQUEST_INVALID', uncertain: false }],
    ['a reply over the size limit', 'POST', refused(new ServiceRequestError('Response too large', 'API_RESPONSE_TOO_LARGE')), { code: 'API_RESPONSE_TOO_LARGE', uncertain: true }],
    ['401', 'POST', status(401), { message: '请重新登录', code: 'SYNC_AUTH', retryable: false, uncertain: false }],
    ['404', 'POST', status(404), { message: '请求失败 (404)', code: 'SYNC_HTTP', retryable: false, uncertain: false }],
    ['429', 'POST', status(429), { code: 'SYNC_HTTP', retryable: true, uncertain: false }],
    ['408', 'POST', status(408), { code: 'SYNC_HTTP', retryable: true, uncertain: true }],
    ['503', 'POST', status(503), { message: '请求失败 (503)', retryable: true, uncertain: true }],
    ['503 of a GET', 'GET', status(503), { retryable: true, uncertain: false }],
    ['a reply that is not JSON', 'POST', () => Promise.resolve(json('<html>')), { message: '服务端返回无效数据', code: 'SYNC_RESPONSE', retryable: false, uncertain: true }],
    ['a reply without a code', 'POST', () => Promise.resolve(json({ data: 1 })), { code: 'SYNC_RESPONSE', uncertain: true }],
    ['a sign-in code', 'POST', () => Promise.resolve(json({ code: 200007 })), { message: '请重新登录', code: 'SYNC_AUTH', retryable: false }],
    ['a business code', 'POST', () => Promise.resolve(json({ code: 230005, message: 'x' })), { message: '服务端拒绝了此修改', code: '230005', retryable: false, uncertain: false }],
  ])('%s', async (_label, method, answer, expected) => {
    fetchMock.mockImplementation(answer);
    expect(await failureOf(method)).toMatchObject(expected);
  });

  test('a session change while reading the reply passes unchanged', async () => {
    const changed = new ApiSessionChangedError();
    const body = new ReadableStream({ pull: (controller) => controller.error(changed) });
    fetchMock.mockResolvedValue(new Response(body, { status: 200 }));
    await expect(syncTransport(session, { method: 'POST', path: '/api/x' })).rejects.toBe(changed);
  });
});
