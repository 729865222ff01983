// Every request of the page to the service: sent by the web view itself with
// the shell's request context for the current API session, watched for a
// rejected sign-in (retried once with a renewed context), and kept inside
// the service paths, the size limits and the time-out.
import {
  assertSessionCurrent,
  getApiSession,
  registerInFlightRequest,
  type ApiSession,
} from '@/core/bridge/index.ts';
import { countingStream } from './counting-stream.ts';
import { getRequestContext, type WebviewRequestContext } from './request-context.ts';
import { originKey, resolveFolivoxServicePath } from './service-path.ts';

export class ServiceRequestError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly retryable = false,
  ) {
    super(message);
    this.name = 'ServiceRequestError';
  }
}

const MiB = 1024 * 1024;
const MAX_REQUEST_BODY = 32 * MiB;
const MAX_REPLY = 64 * MiB;
const MAX_DOWNLOAD_REPLY = 100 * MiB;
const DOWNLOAD_PATH = '/vadu/messaging/file/v1/download';
const PODCASTS_PATH = '/api/reading/podcasts';
const TIMEOUT_MS = 60_000;

// The context decides these; the caller never does.
const REMOVED_HEADERS = [
  'authorization',
  'cookie',
  'host',
  'content-length',
  'transfer-encoding',
  'x-folivox-profile',
  'x-folivox-generation',
  'x-token',
  'x-refresh-token',
  'x-g-token',
  'x-g-refresh-token',
  'x-device-id',
  'x-user-agent',
  'x-os',
  'x-v',
  'x-time-zone',
  'x-lang',
  'x-client-region',
  'x-client-sys-region',
];

const ACCOUNT_REJECTIONS = new Set(['200000', '200001', '200035']);
const GUEST_REJECTIONS = new Set(['200007']);

function pathname(servicePath: string): string {
  return servicePath.split('?', 1)[0]!;
}

function isBelow(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(`${prefix}/`);
}

function isEventStream(type: string | null): boolean {
  return (type ?? '').includes('text/event-stream');
}

// Loaded with the first request, so that importing the client sets up no
// languages (the page has loaded them by then anyway).
let languages: Promise<typeof import('@/core/i18n/index.ts')> | null = null;

async function interfaceLanguage(): Promise<string | undefined> {
  languages ??= import('@/core/i18n/index.ts');
  const { i18n } = await languages;
  return i18n.resolvedLanguage || i18n.language || undefined;
}

function requestHeaders(request: Request, context: WebviewRequestContext, path: string, language: string | undefined): Headers {
  const headers = new Headers(request.headers);
  for (const name of REMOVED_HEADERS) headers.delete(name);
  for (const [name, value] of Object.entries(context.headers)) headers.set(name, value);
  if (language) headers.set('x-lang', language);
  if (isBelow(pathname(path), PODCASTS_PATH)) {
    headers.set('x-os', (headers.get('x-os') ?? '').split('/', 1)[0] || 'unknown');
  }
  return headers;
}

async function readRequestBody(request: Request): Promise<Uint8Array<ArrayBuffer> | undefined> {
  if (request.method === 'GET' || request.method === 'HEAD' || !request.body) return undefined;
  const chunks: Uint8Array[] = [];
  let size = 0;
  const reader = request.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > MAX_REQUEST_BODY) {
      void reader.cancel().catch(() => {});
      throw new ServiceRequestError('Request body exceeds 32 MiB', 'API_REQUEST_INVALID');
    }
    chunks.push(value);
  }
  const body = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    body.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return body;
}

// Waits for `promise` unless the request is aborted first.
export function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    promise.catch(() => {});
    return Promise.reject(signal.reason);
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

async function isRejection(reply: Response, context: WebviewRequestContext, signal: AbortSignal): Promise<boolean> {
  if (reply.status === 401) return true;
  const type = reply.headers.get('content-type');
  if (type !== null && !type.includes('json') && !type.startsWith('text/plain')) return false;
  const text = await untilAborted(reply.clone().text(), signal);
  let code: unknown;
  try {
    code = (JSON.parse(text) as { code?: unknown } | null)?.code;
  } catch {
    return false;
  }
  if (code === undefined || code === null) return false;
  return (context.account ? ACCOUNT_REJECTIONS : GUEST_REJECTIONS).has(String(code));
}

function serviceRequest(input: RequestInfo | URL, init: RequestInit | undefined, path: string): Request {
  // Relative paths need a base to make a Request; only the path is used later.
  const target = input instanceof Request ? input : new URL(path, 'http://localhost');
  return new Request(target, init?.body instanceof ReadableStream ? { ...init, duplex: 'half' } as RequestInit : init);
}

export async function authenticatedFetch(input: RequestInfo | URL, init?: RequestInit, session?: ApiSession): Promise<Response> {
  const path = resolveFolivoxServicePath(input);
  if (path === null) throw new TypeError('Authenticated requests must target a Folivox service path');
  const request = serviceRequest(input, init, path);
  request.signal.throwIfAborted();

  const controller = new AbortController();
  const follow = () => controller.abort(request.signal.reason);
  request.signal.addEventListener('abort', follow);
  let timer: ReturnType<typeof setTimeout> | undefined;
  let unregister: (() => void) | undefined;
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    clearTimeout(timer);
    unregister?.();
    request.signal.removeEventListener('abort', follow);
  };
  const { signal } = controller;

  try {
    unregister = await registerInFlightRequest(controller);
    if (request.signal.aborted) follow();
    const current = session ?? (await untilAborted(getApiSession(), signal));
    await untilAborted(assertSessionCurrent(current), signal);
    if (!isEventStream(request.headers.get('accept'))) {
      timer = setTimeout(() => controller.abort(new DOMException('Request timed out', 'TimeoutError')), TIMEOUT_MS);
    }
    const body = await untilAborted(readRequestBody(request), signal);
    let context = await untilAborted(getRequestContext(current), signal);
    const sessionCheck = () => assertSessionCurrent(current);

    for (let attempt = 0; attempt < 2; attempt++) {
      signal.throwIfAborted();
      await untilAborted(sessionCheck(), signal);
      const base = new URL(context.baseUrl);
      const target = new URL(path, base);
      if (originKey(target) !== originKey(base)) throw new TypeError('Invalid service origin');

      const reply = await fetch(target, {
        method: request.method,
        headers: requestHeaders(request, context, path, await interfaceLanguage()),
        body,
        signal,
        credentials: 'omit',
        redirect: 'error',
        cache: request.cache,
        // A request sent as the page goes away (a cancel on unload) must outlive it.
        keepalive: request.keepalive,
      });
      try {
        await untilAborted(sessionCheck(), signal);
        signal.throwIfAborted();
      } catch (error) {
        void reply.body?.cancel(error).catch(() => {});
        throw error;
      }

      let ended = false;
      let delivered = false;
      const settled = () => {
        ended = true;
        if (delivered) release();
      };
      const eventStream = isEventStream(reply.headers.get('content-type'));
      const limit = eventStream ? Infinity : pathname(path) === DOWNLOAD_PATH ? MAX_DOWNLOAD_REPLY : MAX_REPLY;
      const counted = reply.body
        ? countingStream(reply.body, {
            limit,
            tooLarge: () => new ServiceRequestError('Response too large', 'API_RESPONSE_TOO_LARGE'),
            signal,
            check: sessionCheck,
            onSettled: settled,
          })
        : null;
      const response = new Response(counted, { status: reply.status, statusText: reply.statusText, headers: reply.headers });

      if (!(await isRejection(response, context, signal))) {
        delivered = true;
        if (ended || !counted) release();
        return response;
      }
      await response.body?.cancel().catch(() => {});
      if (attempt === 0) {
        context = await untilAborted(getRequestContext(current, context.credentialVersion), signal);
        continue;
      }
      // The shell renews the session or ends it; either way this request is over.
      await getRequestContext(current, context.credentialVersion, true).catch(() => {});
      throw new ServiceRequestError('Authentication rejected', 'AUTH_REAUTH_REQUIRED');
    }
    throw new Error('Authentication retry exhausted');
  } catch (error) {
    const failure = signal.aborted ? signal.reason : error;
    controller.abort(failure);
    release();
    throw failure;
  }
}

export const desktopApiFetch = authenticatedFetch;
