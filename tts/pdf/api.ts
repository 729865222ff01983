// The parse service's four operations. Errors stay with the caller: the
// window bookkeeping decides what a failure means, so no global message.
import { apiClient, platformFetch, PlatformEventSource, type StreamEvent } from '@/core/net';
import type { PageWindow } from './windows.ts';

const BASE = '/api/reading/pdf-parses';
export const PARSE_HEARTBEAT_MS = 180_000;

/** An id for a request path: encoded, and refused when it could climb out of it. */
export function pathId(id: string): string {
  if (!id || id.includes('/') || id.includes('..')) throw new Error('Invalid parse id');
  return encodeURIComponent(id);
}

export interface StreamHandlers {
  onOpen(): void;
  onEvent(data: unknown): void;
  onError(cause: unknown): void;
}

export interface ParseStream {
  close(): void;
}

export interface ParseApi {
  start(bookId: string, window: PageWindow, requestId: string): Promise<unknown>;
  query(taskId: string, window: PageWindow): Promise<unknown>;
  cancel(taskId: string, keepAlive: boolean): Promise<unknown>;
  openEvents(bookId: string, handlers: StreamHandlers): ParseStream;
}

function eventData(event: StreamEvent): unknown {
  if (event.data === undefined) return undefined;
  try {
    return JSON.parse(event.data);
  } catch {
    return event.data;
  }
}

export const parseApi: ParseApi = {
  start: (bookId, window, requestId) =>
    apiClient.post(BASE, { bookId, pageRange: { startPage: window.startPage, endPage: window.endPage }, requestId, popoEnable: true }, { silent: true }),
  query: (taskId, window) =>
    apiClient.get(`${BASE}/${pathId(taskId)}`, { params: { startPage: window.startPage, endPage: window.endPage }, silent: true }),
  cancel: (taskId, keepAlive) => {
    const url = `${BASE}/${pathId(taskId)}/cancel`;
    // The page may be going away: a keep-alive request outlives it.
    if (keepAlive) return platformFetch(url, { method: 'POST', keepalive: true, body: '{}', headers: { 'Content-Type': 'application/json;charset=UTF-8' } });
    return apiClient.post(url, {}, { silent: true });
  },
  openEvents(bookId, handlers) {
    const source = new PlatformEventSource(`${BASE}/events/${pathId(bookId)}`, {
      heartbeatTimeout: PARSE_HEARTBEAT_MS,
      onEvent: (event) => {
        if (event.type === 'open') handlers.onOpen();
        else if (event.type === 'error') handlers.onError(event.cause);
        else handlers.onEvent(eventData(event));
      },
    });
    return { close: () => source.close() };
  },
};
