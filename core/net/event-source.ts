// A server-sent-events client over platformFetch, so that service streams
// carry the request context's headers. No automatic reconnection.
import { platformFetch } from './platform-fetch.ts';

export interface StreamEvent {
  type: string;
  data?: string;
  lastEventId?: string;
  cause?: unknown;
}

export type StreamListener = (event: StreamEvent) => void;

export interface PlatformEventSourceOptions {
  headers?: Record<string, string>;
  onEvent?: StreamListener;
  heartbeatTimeout?: number;
}

const DEFAULT_HEARTBEAT_MS = 180_000;

function namedError(name: string, message: string): Error {
  const error = new Error(message);
  error.name = name;
  return error;
}

/** Splits a text stream into events: line ends normalised, fields as the format says. */
export class EventStreamParser {
  private buffer = '';
  private pendingCR = false;
  private type = '';
  private data: string[] = [];
  lastEventId = '';

  constructor(private readonly deliver: (event: StreamEvent) => void) {}

  push(chunk: string): void {
    let text = chunk;
    if (this.pendingCR && text.startsWith('\n')) text = text.slice(1);
    this.pendingCR = text.endsWith('\r');
    this.buffer += text.replace(/\r\n?/g, '\n');
    let end: number;
    while ((end = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      this.line(line);
    }
  }

  private line(line: string): void {
    if (line === '') {
      if (this.data.length > 0) {
        this.deliver({ type: this.type || 'message', data: this.data.join('\n'), lastEventId: this.lastEventId });
      }
      this.type = '';
      this.data = [];
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.type = value;
    else if (field === 'data') this.data.push(value);
    else if (field === 'id' && !value.includes('\0')) this.lastEventId = value;
  }
}

export class PlatformEventSource {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;

  readyState = PlatformEventSource.CONNECTING;
  onerror: ((event: StreamEvent) => void) | null = null;

  private readonly listeners = new Map<string, Set<StreamListener>>();
  private readonly controller = new AbortController();
  private readonly heartbeatMs: number;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private closed = false;
  private failure: unknown;
  private reader: ReadableStreamDefaultReader<string> | undefined;

  constructor(
    readonly url: string,
    private readonly options: PlatformEventSourceOptions = {},
  ) {
    this.heartbeatMs = options.heartbeatTimeout ?? DEFAULT_HEARTBEAT_MS;
    void this.run();
  }

  addEventListener(type: string, listener: StreamListener): void {
    const set = this.listeners.get(type) ?? new Set();
    set.add(listener);
    this.listeners.set(type, set);
  }

  removeEventListener(type: string, listener: StreamListener): void {
    this.listeners.get(type)?.delete(listener);
  }

  close(): void {
    this.closed = true;
    this.readyState = PlatformEventSource.CLOSED;
    clearTimeout(this.timer);
    this.controller.abort();
    void this.reader?.cancel().catch(() => {});
  }

  private emit(event: StreamEvent): void {
    this.options.onEvent?.(event);
    for (const listener of [...(this.listeners.get(event.type) ?? [])]) listener(event);
  }

  private armHeartbeat(): void {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.failure = namedError('TimeoutError', 'SSE heartbeat timed out');
      this.controller.abort(this.failure);
      // A body that does not follow the signal still stops here.
      void this.reader?.cancel(this.failure).catch(() => {});
    }, this.heartbeatMs);
  }

  private async run(): Promise<void> {
    try {
      const response = await platformFetch(this.url, {
        headers: { ...this.options.headers, Accept: 'text/event-stream' },
        signal: this.controller.signal,
      });
      if (!response.ok || !response.body) throw new Error(`SSE request failed with status ${response.status}`);
      if (this.closed) return;
      this.readyState = PlatformEventSource.OPEN;
      this.emit({ type: 'open' });
      this.armHeartbeat();
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      this.reader = reader;
      const parser = new EventStreamParser((event) => {
        if (!this.closed) this.emit(event);
      });
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        this.armHeartbeat();
        parser.push(value);
      }
      if (!this.closed) throw new Error('SSE connection closed unexpectedly');
    } catch (error) {
      if (this.closed) return;
      this.readyState = PlatformEventSource.CLOSED;
      const event: StreamEvent = { type: 'error', cause: this.failure ?? error };
      this.emit(event);
      this.onerror?.(event);
    } finally {
      clearTimeout(this.timer);
    }
  }
}
