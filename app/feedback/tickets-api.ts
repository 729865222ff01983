// The support tickets on the service. Lists answer an empty page on failure;
// the unread total counts a failure as 0.
import { apiClient, authenticatedFetch, type ApiEnvelope } from '@/core/net';
import { clampPage, clampSize, emptyPage, mediaTypeOf, ticketPathId, toMessage, toPage, toTicket, type Message, type Page, type Ticket } from './messages.ts';

export interface SubmitBody {
  question: string;
  images?: string[];
  videos?: string[];
}

export interface TicketsApi {
  tickets(page: number, size: number): Promise<Page<Ticket>>;
  messages(ticketId: string, page: number, size: number): Promise<Page<Message>>;
  unreadTotal(): Promise<number>;
  create(body: SubmitBody): Promise<string>;
  append(ticketId: string, body: SubmitBody): Promise<void>;
  media(message: Message): Promise<Blob>;
}

export class SubmitError extends Error {
  constructor(
    message: string,
    readonly errorCode: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = 'SubmitError';
  }
}

// Keys: the drawer shows "str_" messages through i18n.
const FAILED_TEXT = 'str_feedback_submit_failed';

export function bodyOf(question: string, images: string[], videos: string[]): SubmitBody {
  const body: SubmitBody = { question: question.trim() };
  if (images.length) body.images = images;
  if (videos.length) body.videos = videos;
  return body;
}

async function submit<T>(path: string, body: SubmitBody): Promise<T> {
  if (!body.question) throw new SubmitError('str_feedback_content_required', 'INVALID_RESPONSE');
  let envelope: ApiEnvelope<T>;
  try {
    envelope = (await apiClient.post(path, body, { skipGlobalBusinessError: true })) as unknown as ApiEnvelope<T>;
  } catch (error) {
    const failure = (error ?? {}) as { message?: string; msg?: string; code?: unknown; response?: { status?: number } };
    const code = failure.code === undefined || failure.code === null ? 'REQUEST_FAILED' : String(failure.code);
    throw new SubmitError(failure.message || failure.msg || FAILED_TEXT, code, failure.response?.status);
  }
  if (!envelope || typeof envelope !== 'object' || envelope.data === undefined || envelope.data === null) {
    throw new SubmitError(envelope?.message || envelope?.msg || FAILED_TEXT, 'INVALID_RESPONSE');
  }
  return envelope.data;
}

async function page<T>(path: string, page: number, size: number, convert: (raw: Record<string, unknown>) => T, silent: boolean): Promise<Page<T>> {
  const query = { page: clampPage(page), size: clampSize(size, size) };
  try {
    const envelope = (await apiClient.get(path, { params: query, silent, skipGlobalBusinessError: silent })) as unknown as ApiEnvelope;
    return toPage(envelope?.data, convert, query.page, query.size);
  } catch {
    return emptyPage(query.page, query.size);
  }
}

export const ticketsApi: TicketsApi = {
  tickets: (number, size) => page('/api/users/tickets', number, size, toTicket, true),
  messages: (ticketId, number, size) => page(`/api/users/tickets/${ticketPathId(ticketId)}/messages`, number, size, toMessage, false),
  async unreadTotal() {
    try {
      const envelope = (await apiClient.get('/api/users/tickets/unread-count', { silent: true })) as unknown as ApiEnvelope<unknown>;
      if (String(envelope?.code) !== '0') return 0;
      const data = envelope.data;
      const total = typeof data === 'object' && data !== null ? (data as { total?: unknown }).total : data;
      return Number.isFinite(Number(total)) ? Math.max(0, Number(total)) : 0;
    } catch {
      return 0;
    }
  },
  async create(body) {
    return String(await submit<unknown>('/api/users/tickets/new', body));
  },
  async append(ticketId, body) {
    await submit<unknown>(`/api/users/tickets/${ticketPathId(ticketId)}/append`, body);
  },
  async media(message) {
    const query = new URLSearchParams({ messageId: message.messageId, fileId: message.content.fileId ?? '' });
    const reply = await authenticatedFetch(`/vadu/messaging/file/v1/download?${query}`);
    if (!reply.ok) throw new Error(`Media request failed: HTTP ${reply.status}`);
    const bytes = new Uint8Array(await reply.arrayBuffer());
    return new Blob([bytes], { type: mediaTypeOf(bytes, reply.headers.get('content-type') ?? '', message.type === 'VIDEO') });
  },
};
