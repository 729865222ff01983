// The store streams over the page's event-stream client. The request context
// supplies the credentials; no page-side token is put into a header.
import { webProject } from '@/core/env';
import { apiBase, APP_NAME_HEADER, PlatformEventSource } from '@/core/net';
import type { StoreStreamEvent } from './streamEvents.ts';

export const STREAM_HEARTBEAT_MS = 180_000;

export type StorePath = '/stores/books/recommendations' | '/stores/books' | '/stores/books/advancedsearch';

export interface StreamHandlers {
  /** May throw: the subscription then ends with that error. */
  onEvent(event: StoreStreamEvent): void;
  onError(error: Error): void;
}

export interface StoreSubscription {
  close(): void;
}

export type OpenStoreStream = (path: StorePath, query: Record<string, string>, handlers: StreamHandlers) => StoreSubscription;

function osText(): string {
  const data = (navigator as Navigator & { userAgentData?: unknown }).userAgentData;
  if (data) {
    try {
      return JSON.stringify(data);
    } catch {
      // falls back to the text
    }
  }
  return navigator.userAgent;
}

function timeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone ?? '';
  } catch {
    return '';
  }
}

/** The client headers the stores' streams carry; a missing value is empty. */
export function streamHeaders(): Record<string, string> {
  return {
    'x-app-name': APP_NAME_HEADER,
    'x-device-id': localStorage.getItem('visitorUuid') ?? '',
    'x-user-agent': `web/${webProject.version}`,
    'x-lang': localStorage.getItem('i18nextLng') ?? '',
    'x-os': osText(),
    'x-time-zone': timeZone(),
  };
}

export function storeStreamUrl(path: StorePath, query: Record<string, string>): string {
  return `${apiBase}${path}?${new URLSearchParams(query).toString()}`;
}

export const openStoreStream: OpenStoreStream = (path, query, handlers) => {
  let closed = false;
  const source = new PlatformEventSource(storeStreamUrl(path, query), {
    headers: streamHeaders(),
    heartbeatTimeout: STREAM_HEARTBEAT_MS,
    onEvent(event) {
      if (closed || event.type === 'open') return;
      if (event.type === 'error') {
        closed = true;
        const cause = event.cause;
        handlers.onError(cause instanceof Error ? cause : new Error(String(cause ?? 'stream failed')));
        return;
      }
      try {
        handlers.onEvent({ type: event.type, data: event.data });
      } catch (error) {
        closed = true;
        source.close();
        handlers.onError(error instanceof Error ? error : new Error(String(error)));
      }
    },
  });
  return {
    close() {
      closed = true;
      source.close();
    },
  };
};
