// Service calls of the plain uploaders: through the page's service transport,
// answered with the envelope's data. Failures are not shown to the user here;
// the caller decides what to say.
import { APP_NAME_HEADER, platformFetch, type ApiEnvelope } from '@/core/net/index.ts';

export class ServiceReplyError extends Error {
  constructor(
    message: string,
    readonly code?: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = 'ServiceReplyError';
  }
}

export async function callService<T>(
  method: 'POST' | 'PUT',
  path: string,
  body: FormData | object,
  signal?: AbortSignal,
): Promise<T> {
  const form = body instanceof FormData;
  const headers: Record<string, string> = { 'x-app-name': APP_NAME_HEADER };
  if (!form) headers['content-type'] = 'application/json;charset=UTF-8';
  const reply = await platformFetch(path, { method, headers, body: form ? body : JSON.stringify(body), signal });
  if (!reply.ok) {
    void reply.body?.cancel().catch(() => {});
    throw new ServiceReplyError(`Request failed (${reply.status})`, undefined, reply.status);
  }
  const envelope = (await reply.json()) as ApiEnvelope<T> | null;
  const code = envelope && typeof envelope === 'object' ? envelope.code : undefined;
  if (code === undefined || code === null || String(code) !== '0') {
    throw new ServiceReplyError(envelope?.message ?? envelope?.msg ?? 'Request failed', code === undefined ? undefined : String(code));
  }
  return envelope!.data as T;
}
