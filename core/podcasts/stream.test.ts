import { afterEach, describe, expect, test } from 'vitest';
import { setServiceTransport } from '@/core/net';
import { PodcastServiceError } from './errors.ts';
import { subscribePodcastEvents, type PodcastStreamEvent } from './stream.ts';

function serve(body: string, seen: { url?: string; headers?: Headers }) {
  setServiceTransport(async (input, init) => {
    seen.url = String(input);
    seen.headers = new Headers(init?.headers);
    return new Response(new Blob([body]).stream(), { status: 200, headers: { 'content-type': 'text/event-stream' } });
  });
}

async function run(body: string) {
  const seen: { url?: string; headers?: Headers } = {};
  serve(body, seen);
  const events: PodcastStreamEvent[] = [];
  const outcome = await subscribePodcastEvents('p/1', 4, new AbortController().signal, (e) => events.push(e)).then(
    () => 'finished',
    (error: unknown) => error,
  );
  return { outcome, events, seen };
}

describe('subscribePodcastEvents', () => {
  afterEach(() => setServiceTransport(null));

  test('asks after the last segment with the app name; GENERATION_FINISHED ends it normally', async () => {
    const { outcome, events, seen } = await run(
      'id: 7\nevent: SEGMENT_READY\ndata: {"segment":{"segmentIndex":5}}\n\nevent: HEARTBEAT\ndata: {}\n\nevent: GENERATION_FINISHED\ndata: {"durationMs":9}\n\nevent: SNAPSHOT\ndata: {}\n\n',
    );
    expect(outcome).toBe('finished');
    expect(events.map((e) => e.event)).toEqual(['SEGMENT_READY', 'HEARTBEAT', 'GENERATION_FINISHED']);
    expect(events[0]!.id).toBe('7');
    expect(seen.url).toBe('/api/reading/podcasts/events/p%2F1?afterSegmentIndex=4');
    expect(seen.headers?.get('x-app-name')).toBe('dorezoriz');
  });

  test.each([
    ['malformed data ends it with a parse error', 'event: SNAPSHOT\ndata: {oops\n\n', SyntaxError],
    ['a service code ends it with that code', 'event: ERROR\ndata: {"code":300000,"msg":"gone"}\n\n', PodcastServiceError],
    ['a close without an ending event is a failure', 'event: SNAPSHOT\ndata: {}\n\n', Error],
  ])('%s', async (_name, body, kind) => {
    const { outcome } = await run(body);
    expect(outcome).toBeInstanceOf(kind);
    if (outcome instanceof PodcastServiceError) expect(outcome.code).toBe(300000);
  });
});
