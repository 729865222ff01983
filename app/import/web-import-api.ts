// The service side of the paired upload page. Failures carry the answer's
// code and reason; nothing is shown app-wide.
import { apiClient, type ApiEnvelope } from '@/core/net';
import { callService, ServiceReplyError } from '@/core/transfers';

export interface WebSession {
  sessionId: string;
  bindToken: string;
  sessionIdleTimeoutSeconds: number;
}

export interface InitAnswer {
  transferId: string;
  uploadId?: string;
  uploadStatus: number;
  currentIndex: number;
}

export class WebImportError extends Error {
  constructor(
    message: string,
    readonly code?: string,
    readonly reason?: string,
  ) {
    super(message);
    this.name = 'WebImportError';
  }
}

export interface WebImportApi {
  bind(body: { pairingCode: string; webClientId: string; importType?: string }): Promise<WebSession>;
  init(body: Record<string, unknown>, signal: AbortSignal): Promise<InitAnswer>;
  chunk(transferId: string, index: number, form: FormData, signal: AbortSignal): Promise<void>;
  commit(transferId: string, body: Record<string, unknown>, signal: AbortSignal): Promise<void>;
  cancel(transferId: string, body: Record<string, unknown>): Promise<void>;
}

function transferPath(transferId: string): string {
  if (!transferId || transferId.includes('/') || transferId.includes('..')) throw new WebImportError('Invalid transfer id');
  return `/api/imports/web/transfers/${encodeURIComponent(transferId)}`;
}

function toError(error: unknown): WebImportError {
  if (error instanceof WebImportError) return error;
  if (error instanceof ServiceReplyError) return new WebImportError(error.message, error.code);
  const failure = (error ?? {}) as Partial<ApiEnvelope<{ reason?: unknown }>> & { name?: string; message?: string };
  if (failure.name === 'AbortError' || failure.name === 'CanceledError') throw error;
  const isEnvelope = typeof error === 'object' && error !== null && !(error instanceof Error) && 'code' in error;
  const reason = failure.data && typeof failure.data === 'object' ? failure.data.reason : undefined;
  return new WebImportError(
    failure.message || failure.msg || 'Request failed',
    isEnvelope ? String(failure.code) : undefined,
    reason === undefined ? undefined : String(reason),
  );
}

async function post<T>(path: string, body: object, signal?: AbortSignal): Promise<T> {
  try {
    const envelope = (await apiClient.post(path, body, { skipGlobalBusinessError: true, signal })) as unknown as ApiEnvelope<T>;
    return envelope.data as T;
  } catch (error) {
    throw toError(error);
  }
}

export const webImportApi: WebImportApi = {
  async bind(body) {
    const session = await post<Partial<WebSession> | null>('/api/imports/web/sessions/bind', body);
    if (!session?.sessionId || !session.bindToken) throw new WebImportError('Invalid session');
    return { sessionId: String(session.sessionId), bindToken: String(session.bindToken), sessionIdleTimeoutSeconds: Number(session.sessionIdleTimeoutSeconds) || 600 };
  },
  async init(body, signal) {
    const answer = await post<Partial<InitAnswer> | null>('/api/imports/web/transfers/upload/init', body, signal);
    if (!answer?.transferId) throw new WebImportError('Invalid transfer');
    return { transferId: String(answer.transferId), uploadId: answer.uploadId, uploadStatus: Number(answer.uploadStatus) || 0, currentIndex: Math.max(0, Math.floor(Number(answer.currentIndex) || 0)) };
  },
  async chunk(transferId, index, form, signal) {
    // Multipart, as the plain uploaders send their chunks.
    try {
      await callService('PUT', `${transferPath(transferId)}/upload/chunk/${index}`, form, signal);
    } catch (error) {
      throw toError(error);
    }
  },
  commit: (transferId, body, signal) => post(`${transferPath(transferId)}/upload/commit`, body, signal),
  cancel: (transferId, body) => post(`${transferPath(transferId)}/cancel`, body),
};
