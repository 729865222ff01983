// One service call of the sync engine through the authenticated fetch, with
// every failure turned into a SyncError that says whether the service may
// have applied the request.
import type { ApiSession } from '../bridge/index.ts';
import { authenticatedFetch, resolveFolivoxServicePath } from '../net/index.ts';
import { SyncError, type SyncRequest } from './types.ts';

const APP_NAME = 'dorezoriz';
const SIGN_IN_CODES = new Set(['200000', '200001', '200035', '200007']);
// Thrown while reading a reply, so the request was already out.
const AFTER_SENDING_CODES = new Set(['API_RESPONSE_TOO_LARGE']);

function errorCode(error: unknown): string | undefined {
  const code = error && typeof error === 'object' ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' && code ? code : undefined;
}

// The fetch refuses with a coded error before anything leaves; network
// errors and time-outs carry no code of their own.
function callFailure(error: unknown, method: string): SyncError {
  const code = errorCode(error);
  const refusedBeforeSending = code !== undefined && !AFTER_SENDING_CODES.has(code);
  return new SyncError('请求未完成', {
    code: code ?? 'SYNC_NETWORK',
    retryable: (error as { retryable?: unknown } | null)?.retryable !== false,
    uncertain: method !== 'GET' && !refusedBeforeSending,
  });
}

function requestBody(request: SyncRequest, method: string): BodyInit | undefined {
  if (method === 'GET' || method === 'HEAD') return undefined;
  if (request.bytes !== undefined) return new Uint8Array(request.bytes);
  return request.body === undefined ? undefined : JSON.stringify(request.body);
}

export async function syncTransport(session: ApiSession, request: SyncRequest): Promise<unknown> {
  const method = request.method.toUpperCase();
  if (resolveFolivoxServicePath(request.path) === null) {
    throw new SyncError('请求未完成', { code: 'SYNC_NETWORK' });
  }
  let reply: Response;
  try {
    reply = await authenticatedFetch(
      request.path,
      {
        method,
        headers: { 'content-type': request.contentType ?? 'application/json', 'x-app-name': APP_NAME },
        body: requestBody(request, method),
      },
      session,
    );
  } catch (error) {
    throw callFailure(error, method);
  }

  const uncertain = method !== 'GET';
  if (reply.status >= 400) {
    void reply.body?.cancel().catch(() => {});
    if (reply.status === 401) throw new SyncError('请重新登录', { code: 'SYNC_AUTH', retryable: false, status: 401 });
    const serverSide = reply.status === 408 || reply.status >= 500;
    throw new SyncError(`请求失败 (${reply.status})`, {
      code: 'SYNC_HTTP',
      retryable: serverSide || reply.status === 429,
      uncertain: uncertain && serverSide,
      status: reply.status,
    });
  }

  let envelope: unknown;
  try {
    envelope = await reply.json();
  } catch (error) {
    if (errorCode(error) === 'API_SESSION_CHANGED') throw error;
    throw new SyncError('服务端返回无效数据', { code: 'SYNC_RESPONSE', retryable: false, uncertain });
  }
  const code = envelope && typeof envelope === 'object' ? (envelope as { code?: unknown }).code : undefined;
  if (typeof code !== 'string' && typeof code !== 'number') {
    throw new SyncError('服务端返回无效数据', { code: 'SYNC_RESPONSE', retryable: false, uncertain });
  }
  const text = String(code);
  if (SIGN_IN_CODES.has(text)) throw new SyncError('请重新登录', { code: 'SYNC_AUTH', retryable: false });
  if (text !== '0') throw new SyncError('服务端拒绝了此修改', { code: text, retryable: false });
  return (envelope as { data?: unknown }).data;
}
