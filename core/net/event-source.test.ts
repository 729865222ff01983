import { afterEach, describe, expect, inject, it, vi } from 'vitest';
import { EventStreamParser } from './event-source.ts';
import { PlatformEventSource, setServiceTransport, type StreamEvent } from './index.ts';

afterEach(() => {
  setServiceTransport(null);
  vi.useRealTimers();
});

function parse(chunks: string[]): StreamEvent[] {
  const events: StreamEvent[] = [];
  const parser = new EventStreamParser((e) => events.push(e));
  for (const chunk of chunks) parser.push(chunk);
  return events;
}

describe('event stream parsing', () => {
  it.each([
    ['two events in one chunk', ['data: a\n\ndata: b\n\n'], [['message', 'a', ''], ['message', 'b', '']]],
    ['one event over three chunks', ['event: up', 'date\ndata: {"x"', ':1}\nid: 7\n\n'], [['update', '{"x":1}', '7']]],
    ['CR LF line ends', ['data: a\r\ndata: b\r\n\r\n'], [['message', 'a\nb', '']]],
    ['bare CR line ends', ['data: a\r\rdata: b\r\r'], [['message', 'a', ''], ['message', 'b', '']]],
    ['a CR LF split between chunks counts once', ['data: a\r', '\ndata: b\r', '\n\r\n'], [['message', 'a\nb', '']]],
    ['a NUL in id keeps the last id', ['id: 1\ndata: a\n\nid: 2\u0000x\ndata: b\n\n'], [['message', 'a', '1'], ['message', 'b', '1']]],
    ['comments, unknown fields and one leading space', [': hi\nretry: 5\ndata:  two spaces\nevent\n\n'], [['message', ' two spaces', '']]],
    ['an event without data is not delivered', ['event: ping\n\ndata\n\n'], [['message', '', '']]],
  ])('%s', (_name, chunks, expected) => {
    expect(parse(chunks).map((e) => [e.type, e.data, e.lastEventId])).toEqual(expected);
  });
});

// A reply body the test writes into.
function scriptedStream(status = 200) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  const encoder = new TextEncoder();
  const transport = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response(body, { status }));
  setServiceTransport(transport);
  return { transport, write: (text: string) => controller.enqueue(encoder.encode(text)), end: () => controller.close() };
}

function collect(source: PlatformEventSource) {
  const events: StreamEvent[] = [];
  source.addEventListener('open', (e) => events.push(e));
  source.addEventListener('message', (e) => events.push(e));
  source.onerror = (e) => events.push(e);
  return events;
}

describe('PlatformEventSource', () => {
  it('opens, delivers events to onEvent and listeners, and sends the stream headers', async () => {
    const stream = scriptedStream();
    const onEvent = vi.fn();
    const source = new PlatformEventSource('/api/stream', { headers: { 'x-trace': '1' }, onEvent });
    const events = collect(source);
    await vi.waitFor(() => expect(source.readyState).toBe(PlatformEventSource.OPEN));
    stream.write('data: hi\n\n');
    await vi.waitFor(() => expect(events.map((e) => e.type)).toEqual(['open', 'message']));
    expect(onEvent).toHaveBeenCalledTimes(2);
    const init = stream.transport.mock.calls[0]![1]!;
    expect(init.headers).toMatchObject({ Accept: 'text/event-stream', 'x-trace': '1' });
    source.close();
    stream.end();
    await new Promise((r) => setTimeout(r, 10));
    expect(events.some((e) => e.type === 'error')).toBe(false);
    expect(source.readyState).toBe(PlatformEventSource.CLOSED);
  });

  it.each([
    ['an unexpected end', 200, (s: ReturnType<typeof scriptedStream>) => s.end(), 'SSE connection closed unexpectedly'],
    ['a failed request', 503, () => {}, 'SSE request failed with status 503'],
  ])('reports %s as an error event', async (_name, status, act, message) => {
    const stream = scriptedStream(status);
    const source = new PlatformEventSource('/api/stream');
    const events = collect(source);
    await new Promise((r) => setTimeout(r, 0));
    act(stream);
    await vi.waitFor(() => expect(events.at(-1)?.type).toBe('error'));
    expect((events.at(-1)!.cause as Error).message).toBe(message);
    expect(source.readyState).toBe(PlatformEventSource.CLOSED);
  });

  it('stays open on comment heartbeats and fails after 180 s of silence', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const stream = scriptedStream();
    const source = new PlatformEventSource('/api/stream');
    const events = collect(source);
    await vi.advanceTimersByTimeAsync(0);
    for (let minute = 0; minute < 5; minute++) {
      await vi.advanceTimersByTimeAsync(60_000);
      stream.write(': keep-alive\n\n');
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(source.readyState).toBe(PlatformEventSource.OPEN);
    await vi.advanceTimersByTimeAsync(179_999);
    expect(source.readyState).toBe(PlatformEventSource.OPEN);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(events.at(-1)?.type).toBe('error'));
    const cause = events.at(-1)!.cause as Error;
    expect([cause.name, cause.message]).toEqual(['TimeoutError', 'SSE heartbeat timed out']);
  });

  it('reads the fake service stream with its heartbeats', async () => {
    const base = inject('fakeServiceUrl');
    setServiceTransport((input, init) => fetch(new URL(String(input), base), init));
    const source = new PlatformEventSource('/api/fake/events?count=3&intervalMs=30&heartbeatMs=10&end=1');
    const ticks: StreamEvent[] = [];
    source.addEventListener('tick', (e) => ticks.push(e));
    const failed = new Promise<StreamEvent>((resolve) => (source.onerror = resolve));
    expect(((await failed).cause as Error).message).toBe('SSE connection closed unexpectedly');
    expect(ticks.map((e) => [e.data, e.lastEventId])).toEqual([['{"n":1}', '1'], ['{"n":2}', '2'], ['{"n":3}', '3']]);
  });
});
