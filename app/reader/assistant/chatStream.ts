// The streamed answer: POST /reading/chats as an event stream, parsed by the
// page's own event-stream parser and folded into an answer.
import { XRequest } from '@ant-design/x';
import { apiBase, EventStreamParser, platformFetch } from '@/core/net';
import { initialAnswer, reduceAnswer, type AnswerEvent, type AnswerState } from './streamEvents.ts';
import type { ChatRequest } from './types.ts';

export const CHATS_PATH = `${apiBase}/reading/chats`;

/** The request context supplies credentials and client headers; an event stream has no 60 s limit. */
export function chatFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set('Accept', 'text/event-stream');
  return platformFetch(input, { ...init, method: 'POST', headers });
}

function eventTransform(): TransformStream<string, AnswerEvent> {
  let parser: EventStreamParser;
  return new TransformStream<string, AnswerEvent>({
    start(controller) {
      parser = new EventStreamParser((event) => controller.enqueue({ event: event.type, data: event.data }));
    },
    transform(chunk) {
      parser.push(chunk);
    },
    flush() {
      // The end of the body ends a last event that lacks its blank line.
      parser.push('\n\n');
    },
  });
}

export interface ChatStreamCallbacks {
  onUpdate(state: AnswerState): void;
  /** The stream ended (END or the end of the body); the state carries any failure. */
  onEnd(state: AnswerState): void;
  /** A transport failure that was not an abort. */
  onTransportError(error: Error): void;
}

export interface ChatStream {
  stop(): void;
  done: Promise<void>;
}

export function streamChat(request: ChatRequest, callbacks: ChatStreamCallbacks): ChatStream {
  let controller: AbortController | null = null;
  let stopped = false;
  let state = initialAnswer();
  const client = XRequest({ baseURL: CHATS_PATH, fetch: chatFetch });
  const done = client
    .create(
      request as unknown as Parameters<typeof client.create>[0],
      {
        onStream: (abort) => {
          controller = abort;
          if (stopped) abort.abort();
        },
        onUpdate: (chunk) => {
          if (stopped) return;
          state = reduceAnswer(state, chunk as unknown as AnswerEvent);
          callbacks.onUpdate(state);
        },
        onSuccess: () => {
          if (!stopped) callbacks.onEnd({ ...state, ended: true });
        },
        onError: (error) => {
          if (!stopped && !controller?.signal.aborted) callbacks.onTransportError(error);
        },
      },
      eventTransform() as unknown as Parameters<typeof client.create>[2],
    )
    .catch(() => {});
  return {
    stop() {
      stopped = true;
      controller?.abort();
    },
    done,
  };
}
