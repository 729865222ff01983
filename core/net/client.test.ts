// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { appEventBus, AppEvents, type AppEvent, type GlobalMessage } from '@/core/events/index.ts';
import { setLogSink, type LogEntry } from '@/core/logging/index.ts';
import { apiClient, apiClientReady, isReportedError, OfflineError, platformFetch, resolveFolivoxServicePath, setServiceTransport } from './index.ts';

// A request that outlived its test would otherwise reach the next test's transport.
beforeAll(() => apiClientReady());

let messages: GlobalMessage[];
let logged: LogEntry[];
let transport: ReturnType<typeof vi.fn>;
const onMessage = (event: AppEvent<GlobalMessage>) => void messages.push(event.detail);

function reply(body: string, status = 200, type = 'application/json') {
  transport.mockImplementation(async () => new Response(body, { status, headers: { 'content-type': type } }));
}

beforeEach(() => {
  messages = [];
  logged = [];
  appEventBus.on(AppEvents.globalMessage, onMessage);
  setLogSink((entry) => logged.push(entry));
  transport = vi.fn();
  setServiceTransport(transport as never);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  appEventBus.off(AppEvents.globalMessage, onMessage);
  setLogSink(undefined);
  setServiceTransport(null);
  vi.restoreAllMocks();
});

async function outcome(promise: Promise<unknown>) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, value: error };
  }
}

describe('apiClient envelopes', () => {
  it.each([
    ['success code 0', '{"code":0,"data":1}', {}, { ok: true, value: { code: 0, data: 1 } }, 0],
    ['success code "0"', '{"code":"0"}', {}, { ok: true, value: { code: '0' } }, 0],
    ['a reply without code', '[1,2]', {}, { ok: true, value: [1, 2] }, 0],
    ['a business error', '{"code":210002,"message":"Nope"}', {}, { ok: false, value: { code: 210002, message: 'Nope' } }, 1],
    ['a business error, silent', '{"code":210002,"message":"Nope"}', { silent: true }, { ok: false, value: { code: 210002, message: 'Nope' } }, 0],
    ['a business error, skipped', '{"code":"5","msg":"m"}', { skipGlobalBusinessError: true }, { ok: false, value: { code: '5', msg: 'm' } }, 0],
    ['a renewed-and-failed sign-in', '{"code":200007}', {}, { ok: false, value: { code: 200007 } }, 0],
    ['an empty reply', '', {}, { ok: false, value: { status: 200, error: new Error('ERROR REQUEST') } }, 0],
  ])('%s', async (_name, body, options, expected, shown) => {
    reply(body);
    const result = await outcome(apiClient.get('/api/things?x=1', options));
    expect(result).toEqual(expected);
    expect(messages).toHaveLength(shown);
    if (shown) expect(messages[0]).toEqual({ msgType: 'error', content: 'Nope' });
    expect(isReportedError(result.value)).toBe(shown === 1);
  });

  it('reports an HTTP failure once and logs it as REQ_FAILED', async () => {
    reply('{"error":"boom"}', 502);
    const result = await outcome(apiClient.post('/api/things', { a: 1 }));
    expect(result.ok).toBe(false);
    expect(messages).toEqual([{ msgType: 'error', content: 'Request failed with status code 502' }]);
    expect(isReportedError(result.value)).toBe(true);
    expect(logged.find((e) => e.event === 'app.business_exception')?.metadata).toEqual({ eventType: 'REQ_FAILED', errorCode: 502 });
    expect(console.error).toHaveBeenCalledWith('[API request failed]', expect.objectContaining({ method: 'POST', url: '/api/things', status: 502 }));
  });

  it.each([
    ['a session change', Object.assign(new Error('The API session changed'), { code: 'API_SESSION_CHANGED' })],
    ['an ended sign-in', Object.assign(new Error('expired'), { name: 'LoginSessionExpiredError' })],
  ])('passes %s through silently', async (_name, error) => {
    transport.mockRejectedValue(error);
    await expect(apiClient.get('/api/things')).rejects.toBe(error);
    expect(messages).toEqual([]);
    expect(logged).toEqual([]);
  });

  it('fails offline before any network use', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    const result = await outcome(apiClient.get('/api/things'));
    expect(result.value).toBeInstanceOf(OfflineError);
    expect((result.value as Error).message).toBe('Network Error: You are offline');
    expect(transport).not.toHaveBeenCalled();
  });

  it('sends the app name, JSON content type and body through the service transport', async () => {
    reply('{"code":0}');
    await apiClient.post('/api/things', { a: 1 });
    const [url, init] = transport.mock.calls[0]!;
    expect(url).toBe('/api/things');
    expect(init.method).toBe('POST');
    expect(init.headers['x-app-name']).toBe('dorezoriz');
    expect(init.headers['Content-Type']).toBe('application/json;charset=UTF-8');
    expect(init.body).toBe('{"a":1}');
  });
});

describe('service paths', () => {
  const origin = 'folivox-app://localhost';
  it.each([
    ['/api', '/api'],
    ['/api/list?x=1', '/api/list?x=1'],
    ['/vadu/messaging/file/v1/download/a', '/vadu/messaging/file/v1/download/a'],
    ['folivox-app://localhost/stat/x', '/stat/x'],
    ['/apix/list', null],
    ['/api/../secret', null],
    ['/api/x#frag', null],
    ['folivox-app://user:pw@localhost/api/x', null],
    ['https://service.example/api/x', null],
    ['http://[bad', null],
  ])('%s -> %s', (input, expected) => {
    expect(resolveFolivoxServicePath(input, origin)).toBe(expected);
  });

  it('sends service paths to the service transport and the rest to the browser', async () => {
    const browserFetch = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('web'));
    reply('service');
    expect(await (await platformFetch('/api/a')).text()).toBe('service');
    expect(await (await platformFetch('https://cdn.example/x.png')).text()).toBe('web');
    expect(browserFetch).toHaveBeenCalledTimes(1);
    expect(transport).toHaveBeenCalledTimes(1);
  });
});
