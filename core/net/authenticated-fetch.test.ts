import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetApiSessionForTests, ShellEvents } from '@/core/bridge/index.ts';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing/index.ts';
import { i18n, i18nReady } from '@/core/i18n/index.ts';
import { setLogSink } from '@/core/logging/index.ts';
import { authenticatedFetch, desktopApiFetch, resetRequestContextForTests, type WebviewRequestContext } from './index.ts';

const MiB = 1024 * 1024;
const BASE = 'https://service.test';

let shell: FakeShell;
let generation: number;
let contexts: WebviewRequestContext[];
let fetchMock: ReturnType<typeof vi.fn>;

function context(version: string, extra: Partial<WebviewRequestContext> = {}): WebviewRequestContext {
  return {
    refreshAfter: Date.now() + 3_600_000,
    baseUrl: BASE,
    headers: { 'x-token': `token-${version}`, 'x-os': 'windows/10.0.19045', 'x-device-id': 'device-1' },
    credentialVersion: version,
    account: true,
    ...extra,
  };
}

/** A body of `total` bytes in 1 MiB chunks, made as it is read. */
function bytes(total: number, onCancel?: (reason: unknown) => void): ReadableStream<Uint8Array> {
  const chunk = new Uint8Array(MiB);
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      if (sent >= total) return controller.close();
      const size = Math.min(MiB, total - sent);
      sent += size;
      controller.enqueue(chunk.subarray(0, size));
    },
    cancel: onCancel,
  }, { highWaterMark: 0 });
}

function reply(body: BodyInit | null, type?: string, status = 200): Response {
  return new Response(body, { status, headers: type ? { 'content-type': type } : {} });
}

async function readAll(response: Response): Promise<number> {
  const reader = response.body!.getReader();
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return total;
    total += value.byteLength;
  }
}

const sent = (index = 0) => {
  const [url, init] = fetchMock.mock.calls[index]!;
  return { url: String(url), init: init as RequestInit, headers: new Headers((init as RequestInit).headers) };
};
const contextCalls = () =>
  shell.callsOf('get_webview_request_context').map(({ payload: { operationId: _id, ...rest } }) => rest);
const settle = (promise: Promise<unknown>) => promise.then((value) => value, (error) => error);

beforeEach(() => {
  vi.stubGlobal('window', globalThis);
  setLogSink(() => {});
  resetApiSessionForTests();
  resetRequestContextForTests();
  generation = 1;
  contexts = [context('v1'), context('v2'), context('v3')];
  shell = createFakeShell();
  shell.on('get_api_session', () => ({ profileId: 'p-1', database: 'AppFileSystem', generation }));
  shell.on('get_webview_request_context', () => contexts.shift());
  shell.install(globalThis);
  fetchMock = vi.fn(async () => reply('{"code":0}', 'application/json'));
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  shell.uninstall();
  setLogSink(undefined);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('service paths', () => {
  it.each([
    ['/api', `${BASE}/api`],
    ['/api/list?page=2', `${BASE}/api/list?page=2`],
    ['/stat', `${BASE}/stat`],
    ['/server/config', `${BASE}/server/config`],
    ['/oss-proxy/a/b', `${BASE}/oss-proxy/a/b`],
    ['/vadu/messaging/file/v1/download', `${BASE}/vadu/messaging/file/v1/download`],
    ['folivox-app://localhost/api/x', `${BASE}/api/x`],
    [new URL('folivox-app://localhost/stat/y'), `${BASE}/stat/y`],
    [new Request('folivox-app://localhost/api/req?q=1'), `${BASE}/api/req?q=1`],
  ])('%s is sent to %s', async (input, target) => {
    const response = await desktopApiFetch(input);
    expect(await response.json()).toEqual({ code: 0 });
    expect(sent().url).toBe(target);
  });

  it.each(['/apix/list', '/statistics', '/vadu/messaging/file/v1/downloads', '/', 'https://other.example/api/x', '/api/x#top'])(
    '%s is refused before anything is asked',
    async (input) => {
      await expect(authenticatedFetch(input)).rejects.toThrow(
        new TypeError('Authenticated requests must target a Folivox service path'),
      );
      expect(shell.calls).toEqual([]);
      expect(fetchMock).not.toHaveBeenCalled();
    },
  );
});

describe('rejections', () => {
  it.each([
    ['401, any type', 401, 'text/html', '<p>no</p>', true, true],
    ['JSON 200007 under a guest', 200, 'application/json', '{"code":200007}', false, true],
    ['JSON 200007 under an account', 200, 'application/json', '{"code":200007}', true, false],
    ['JSON "200035" under an account', 200, 'application/json;charset=utf-8', '{"code":"200035"}', true, true],
    ['JSON 200000 under a guest', 200, 'application/json', '{"code":200000}', false, false],
    ['text/plain 200001 under an account', 200, 'text/plain; charset=utf-8', '{"code":200001}', true, true],
    ['no content type, 200000', 200, undefined, '{"code":200000}', true, true],
    ['500 with JSON 200001', 500, 'application/json', '{"code":200001}', true, true],
    ['text/html 200000', 200, 'text/html', '{"code":200000}', true, false],
    ['JSON that does not parse', 200, 'application/json', '{"code":2000', true, false],
    ['JSON without code', 200, 'application/json', 'null', true, false],
  ])('%s', async (_name, status, type, body, account, rejected) => {
    contexts = [context('v1', { account }), context('v2', { account })];
    fetchMock.mockResolvedValueOnce(reply(body, type, status));
    const response = await authenticatedFetch('/api/books');
    expect(contextCalls()).toEqual(
      rejected
        ? [
            { profileId: 'p-1', generation: 1, invalidate: false },
            { profileId: 'p-1', generation: 1, rejectedVersion: 'v1', invalidate: false },
          ]
        : [{ profileId: 'p-1', generation: 1, invalidate: false }],
    );
    expect(fetchMock).toHaveBeenCalledTimes(rejected ? 2 : 1);
    if (rejected) {
      expect(sent(1).headers.get('x-token')).toBe('token-v2');
      expect(await response.json()).toEqual({ code: 0 });
    } else {
      expect(response.status).toBe(status);
      expect(await response.text()).toBe(body);
    }
  });

  it('a second rejection asks the shell to invalidate and fails as AUTH_REAUTH_REQUIRED', async () => {
    contexts.push(context('v4'));
    const cancelled: unknown[] = [];
    fetchMock.mockImplementation(async () => new Response(bytes(10, (r) => cancelled.push(r)), { status: 401 }));
    const error = await settle(authenticatedFetch('/api/books'));
    expect(error).toMatchObject({ message: 'Authentication rejected', code: 'AUTH_REAUTH_REQUIRED', retryable: false });
    expect(contextCalls().slice(1)).toEqual([
      { profileId: 'p-1', generation: 1, rejectedVersion: 'v1', invalidate: false },
      { profileId: 'p-1', generation: 1, rejectedVersion: 'v2', invalidate: true },
    ]);
    expect(cancelled).toHaveLength(2);
    // The invalidation dropped the cache: the next request asks again.
    fetchMock.mockResolvedValue(reply('{}', 'application/json'));
    await authenticatedFetch('/api/books');
    expect(contextCalls()).toHaveLength(4);
  });
});

describe('request headers', () => {
  it("sends the context's headers in place of the caller's", async () => {
    await i18nReady;
    await authenticatedFetch('/api/books', {
      method: 'POST',
      body: '{"a":1}',
      cache: 'no-store',
      headers: {
        Authorization: 'Bearer caller',
        Cookie: 'a=b',
        'x-token': 'caller',
        'X-Folivox-Generation': '9',
        'x-lang': 'xx',
        'x-custom': 'kept',
        'content-type': 'application/json',
      },
    });
    const { headers, init } = sent();
    expect(Object.fromEntries(headers)).toEqual({
      'content-type': 'application/json',
      'x-custom': 'kept',
      'x-device-id': 'device-1',
      'x-lang': i18n.resolvedLanguage,
      'x-os': 'windows/10.0.19045',
      'x-token': 'token-v1',
    });
    expect(i18n.resolvedLanguage).toBeTruthy();
    expect(init).toMatchObject({ method: 'POST', credentials: 'omit', redirect: 'error', cache: 'no-store' });
    expect(new TextDecoder().decode(init.body as Uint8Array)).toBe('{"a":1}');
  });

  it.each([
    ['/api/reading/podcasts', 'windows/10.0.19045', 'windows'],
    ['/api/reading/podcasts/1/audio?x=1', 'windows/10.0.19045', 'windows'],
    ['/api/reading/podcasts', undefined, 'unknown'],
    ['/api/reading/podcastsx', 'windows/10.0.19045', 'windows/10.0.19045'],
    ['/api/reading', 'windows/10.0.19045', 'windows/10.0.19045'],
  ])('%s with x-os %s sends %s', async (path, os, expected) => {
    const headers: Record<string, string> = { 'x-token': 't' };
    if (os) headers['x-os'] = os;
    contexts = [context('v1', { headers })];
    await authenticatedFetch(path);
    expect(sent().headers.get('x-os')).toBe(expected);
  });
});

// Tens of MiB through streams take seconds on a busy machine.
describe('size limits', { timeout: 60_000 }, () => {
  it.each([
    [32 * MiB, null],
    [32 * MiB + 1, 'API_REQUEST_INVALID'],
  ])('a request body of %i bytes: %s', async (size, code) => {
    const result = await settle(authenticatedFetch('/api/upload', { method: 'PUT', body: new Uint8Array(size) }));
    expect(result instanceof Response).toBe(!code);
    if (code) {
      expect(result).toMatchObject({ message: 'Request body exceeds 32 MiB', code, retryable: false });
      expect(fetchMock).not.toHaveBeenCalled();
    } else {
      expect((sent().init.body as Uint8Array).byteLength).toBe(size);
    }
  });

  it.each([
    ['/api/file', 'application/octet-stream', 64 * MiB, true],
    ['/api/file', 'application/octet-stream', 64 * MiB + 1, false],
    ['/api/file', 'application/octet-stream', 70 * MiB, false],
    ['/vadu/messaging/file/v1/download?id=1', 'application/octet-stream', 70 * MiB, true],
    ['/vadu/messaging/file/v1/download', 'application/octet-stream', 100 * MiB + 1, false],
    ['/api/events', 'text/event-stream', 110 * MiB, true],
    ['/api/file', 'application/json', 64 * MiB + 1, false],
  ])('%s, %s, %i bytes: passes %s', async (path, type, size, passes) => {
    const cancelled: unknown[] = [];
    fetchMock.mockResolvedValue(new Response(bytes(size, (r) => cancelled.push(r)), { headers: { 'content-type': type } }));
    const result = await settle(authenticatedFetch(path).then(readAll));
    if (passes) {
      expect(result).toBe(size);
    } else {
      expect(result).toMatchObject({ message: 'Response too large', code: 'API_RESPONSE_TOO_LARGE' });
      expect(cancelled).toHaveLength(1);
    }
  });
});

describe('session changes and the time-out', () => {
  it('a change while the context is asked for fails before sending', async () => {
    shell.on('get_webview_request_context', () => {
      generation = 2;
      shell.emit(ShellEvents.apiSessionChanged);
      return context('v1');
    });
    expect(await settle(authenticatedFetch('/api/books'))).toMatchObject({ code: 'API_SESSION_CHANGED' });
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('a change before the reply arrives fails the request and drops the reply', async () => {
    const cancelled: unknown[] = [];
    fetchMock.mockImplementation(async () => {
      generation = 2;
      shell.emit(ShellEvents.apiSessionChanged);
      return new Response(bytes(10, (r) => cancelled.push(r)));
    });
    expect(await settle(authenticatedFetch('/api/books'))).toMatchObject({ code: 'API_SESSION_CHANGED' });
    expect(cancelled).toEqual([expect.objectContaining({ code: 'API_SESSION_CHANGED' })]);
  });

  it('a change mid-stream fails the next read and cancels the reply', async () => {
    const cancelled: unknown[] = [];
    fetchMock.mockResolvedValue(new Response(bytes(8 * MiB, (r) => cancelled.push(r)), { headers: { 'content-type': 'application/octet-stream' } }));
    const reader = (await authenticatedFetch('/api/file')).body!.getReader();
    expect((await reader.read()).value?.byteLength).toBe(MiB);
    generation = 2;
    shell.emit(ShellEvents.apiSessionChanged);
    await expect(reader.read()).rejects.toMatchObject({ code: 'API_SESSION_CHANGED' });
    expect(cancelled).toEqual([expect.objectContaining({ code: 'API_SESSION_CHANGED' })]);
  });

  it("the caller's abort ends a body that does not follow the signal", async () => {
    fetchMock.mockResolvedValue(new Response(new ReadableStream({ pull: () => new Promise(() => {}) }), { headers: { 'content-type': 'application/octet-stream' } }),
    );
    const caller = new AbortController();
    const response = await authenticatedFetch('/api/file', { signal: caller.signal });
    const read = response.body!.getReader().read();
    caller.abort(new Error('stop'));
    await expect(read).rejects.toThrow('stop');
  });

  it.each([
    ['application/json', 'TimeoutError'],
    ['text/event-stream', null],
  ])('with accept %s, a body still open after 60 s fails with %s', async (accept, name) => {
    vi.useFakeTimers();
    let push: (text: string) => void = () => {};
    fetchMock.mockResolvedValue(
      new Response(new ReadableStream({ start: (c) => void (push = (t) => {
        try {
          c.enqueue(new TextEncoder().encode(t));
        } catch {
          // Cancelled by the time-out.
        }
      }) }), {
        headers: { 'content-type': 'text/event-stream' },
      }),
    );
    const response = await authenticatedFetch('/api/events', { headers: { accept } });
    const reader = response.body!.getReader();
    push('data: 1\n\n');
    await reader.read();
    await vi.advanceTimersByTimeAsync(60_001);
    const next = reader.read();
    push('data: 2\n\n');
    if (name) await expect(next).rejects.toMatchObject({ name, message: 'Request timed out' });
    else expect((await next).done).toBe(false);
  });
});

describe('the context cache', () => {
  it('concurrent requests share one context request; a sign-in event makes the next one ask again', async () => {
    await Promise.all([authenticatedFetch('/api/a'), authenticatedFetch('/api/b'), authenticatedFetch('/api/c')]);
    expect(contextCalls()).toHaveLength(1);
    await authenticatedFetch('/api/d');
    expect(contextCalls()).toHaveLength(1);
    shell.emit(ShellEvents.authStateChanged, { status: 'authenticated' });
    await authenticatedFetch('/api/e');
    expect(contextCalls()).toHaveLength(2);
    expect(fetchMock.mock.calls.map((_c, i) => sent(i).headers.get('x-token'))).toEqual([
      'token-v1',
      'token-v1',
      'token-v1',
      'token-v1',
      'token-v2',
    ]);
  });

  it('a context that arrives after a sign-in event is discarded and asked for again', async () => {
    shell.on('get_webview_request_context', () => {
      const next = contexts.shift()!;
      if (next.credentialVersion === 'v1') shell.emit(ShellEvents.authStateChanged, {});
      return next;
    });
    await Promise.all([authenticatedFetch('/api/a'), authenticatedFetch('/api/b')]);
    expect(contextCalls()).toHaveLength(2);
    expect([sent(0).headers.get('x-token'), sent(1).headers.get('x-token')]).toEqual(['token-v2', 'token-v2']);
  });

  it('a context past its refreshAfter is asked for again', async () => {
    contexts = [context('v1', { refreshAfter: Date.now() - 1 }), context('v2')];
    await authenticatedFetch('/api/a');
    await authenticatedFetch('/api/b');
    expect(contextCalls()).toHaveLength(2);
  });
});
