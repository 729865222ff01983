import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocketTTSManager, TTS_EVENTS } from './manager.ts';
import { PcmAudioAccumulator } from '../audio/wav.ts';
import { createSpeechService, type TTSServiceSettings } from './speechService.ts';
import type { TTSStreamSentence } from './types.ts';
import { MockServer, speak, sentenceFrame, type Behaviour } from './testing/mockSocket.ts';

const settings: TTSServiceSettings = {
  domesticHost: 'tts.domestic.test',
  overseasHost: 'tts.overseas.test',
  gatewayHost: '',
  tokenUrls: { gateway: '', domestic: '', overseas: '' },
  appId: 'A'.repeat(32),
  appKey: 'B'.repeat(32),
};

const FIVE = 'One. Two. Three. Four. Five.';
const sentencesOf = (text: unknown) => String(text).match(/[^.]+\./g)!.map((s) => s.trim());

function setup(behaviour: (url: string) => Behaviour, options: { endpoints?: string[]; region?: string; device?: 'domestic' | 'overseas'; configured?: boolean } = {}) {
  const server = new MockServer(behaviour);
  const speech = createSpeechService(options.configured === false ? { ...settings, appId: '', appKey: '' } : settings);
  const getAuthToken = vi.fn(async () => 'speech-auth-v2 token-1');
  speech.getAuthToken = getAuthToken;
  const reports: Array<{ type: string; details: Record<string, unknown> }> = [];
  const events: Array<{ name: string; detail: unknown }> = [];
  const logs: Array<{ event: string; metadata?: Record<string, unknown> }> = [];
  const manager = new WebSocketTTSManager({
    speech,
    Socket: server.Socket,
    createAudioBuffer: () => new PcmAudioAccumulator(),
    report: (type, details) => reports.push({ type, details }),
    dispatch: (name, detail) => events.push({ name, detail }),
    log: (_level, event, metadata) => logs.push({ event, metadata }),
    deviceRegion: () => options.device ?? 'domestic',
    randomId: (() => {
      let n = 0;
      return () => `id-${++n}`;
    })(),
  });
  manager.configureServiceRegion({ region: options.region ?? 'CN', ttsEndpoints: options.endpoints ?? [] });
  return { server, manager, reports, events, logs, getAuthToken };
}

/** Runs the protocol's timers until `promise` settles. */
async function settle<T>(promise: Promise<T>, limitMs = 120_000): Promise<T> {
  let done = false;
  const watched = promise.finally(() => {
    done = true;
  });
  watched.catch(() => {});
  for (let spent = 0; !done && spent < limitMs; spent += 50) await vi.advanceTimersByTimeAsync(50);
  return watched;
}

async function collect(stream: AsyncGenerator<TTSStreamSentence>): Promise<TTSStreamSentence[]> {
  const out: TTSStreamSentence[] = [];
  for await (const sentence of stream) out.push(sentence);
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('requests and endpoints', () => {
  it('sends one request with the fields in order, a clone voice as its bare engine id and the rate as speed', async () => {
    const { server, manager, events } = setup(() => ({ onRequest: (r, s) => speak(s, sentencesOf(r.text)) }));
    manager.setRate(1.25);
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'xclone_quillo_engine7', text: 'Hello there.', lang: 'en', batchId: 'b1' })));
    const { request, url } = server.requests[0]!;
    expect(Object.keys(request)).toEqual(['lan', 'voiceLib', 'voiceId', 'text', 'stream', 'bizId', 'enableEmotion', 'ap']);
    expect(request).toMatchObject({ lan: 'en', voiceLib: 'quillo', voiceId: 'engine7', stream: 2, bizId: 'folivox_web_id-1', enableEmotion: 0, ap: { sampleRate: 16000, speed: 125 } });
    expect(new URL(url).searchParams.get('authorization')).toBe('speech-auth-v2 token-1');
    expect(url.startsWith('wss://tts.domestic.test/wapi/v1/tts/oneshot/user/tts?')).toBe(true);
    expect(sentences).toHaveLength(1);
    expect(sentences[0]).toMatchObject({ textSeq: 0, text: 'Hello there.', isLastSentence: true, voiceTime: [{ txt: 'Hello there.', startTime: 0, endTime: 0.01 }] });
    // 44 header bytes and 320 of PCM.
    expect(Buffer.from(sentences[0]!.voiceData, 'base64').length).toBe(364);
    expect(events).toContainEqual({ name: TTS_EVENTS.paragraphComplete, detail: { batchId: 'b1' } });
    expect(manager.getCurrentWssUrl()).toBe('wss://tts.domestic.test/wapi/v1/tts/oneshot/user/tts');
  });

  it('requests nothing and fails with "speech service not configured" without an id and key', async () => {
    const { server, manager, getAuthToken, logs } = setup(() => ({}), { configured: false });
    await expect(settle(manager.ensureConnected())).rejects.toThrow('speech service not configured');
    expect(manager.isConfigured()).toBe(false);
    expect(server.sockets).toHaveLength(0);
    expect(getAuthToken).not.toHaveBeenCalled();
    expect(logs.map((l) => l.event)).toContain('tts.service.not_configured');
  });

  it('refuses an http or ws host override before any token request', async () => {
    for (const host of ['http://plain.test', 'ws://plain.test/wapi/x']) {
      const { server, manager, getAuthToken } = setup(() => ({}));
      manager.setWsTtsHost(host);
      await expect(settle(manager.ensureConnected())).rejects.toThrow('must use wss');
      expect(getAuthToken).not.toHaveBeenCalled();
      expect(server.sockets).toHaveLength(0);
    }
  });

  it.each([
    { preferredMs: 420, otherMs: 150, chosen: 'b' },
    { preferredMs: 270, otherMs: 150, chosen: 'a' },
  ])('probes configured endpoints: preferred $preferredMs ms, other $otherMs ms → $chosen', async ({ preferredMs, otherMs, chosen }) => {
    const endpoints = ['wss://a.test/wapi/v1/tts/oneshot/user/tts', 'wss://b.test/wapi/v1/tts/oneshot/user/tts'];
    const { manager } = setup((url) => ({ openMs: url.includes('a.test') ? preferredMs : otherMs }), { endpoints, region: 'GLOBAL', device: 'domestic' });
    await settle(manager.ensureConnected());
    expect(manager.getCurrentWssUrl()).toBe(`wss://${chosen}.test/wapi/v1/tts/oneshot/user/tts`);
  });

  it('probes only when the device region differs from the preferred one', async () => {
    const same = setup(() => ({}), { region: 'CN', device: 'domestic' });
    await settle(same.manager.ensureConnected());
    expect(same.server.sockets).toHaveLength(1);
    const differs = setup(() => ({}), { region: 'CN', device: 'overseas' });
    await settle(differs.manager.ensureConnected());
    // Two probes, then the connection.
    expect(differs.server.sockets).toHaveLength(3);
  });

  it('uses the preferred region when both fail their probes, and a failed connect switches to the other region', async () => {
    const { manager, reports, server } = setup((url) => ({ refuse: url.includes('domestic') || server.sockets.length < 3 }), { region: 'CN', device: 'overseas' });
    await settle(manager.ensureConnected());
    expect(manager.getCurrentWssUrl()).toBe('wss://tts.overseas.test/wapi/v1/tts/zeroshot/user/tts');
    expect(reports.map((r) => [r.type, r.details.phase ?? r.details.reason])).toEqual([
      ['TTS_FAILED', 'websocket-connect-failed'],
      ['TTS_ENDPOINT_CIRCUIT_OPEN', 'websocket-connect-failed'],
    ]);
    expect(reports[1]!.details.beforeWssUrl).toBe('wss://tts.domestic.test/wapi/v1/tts/oneshot/user/tts');
    for (const r of reports) expect(JSON.stringify(r)).not.toContain('token-1');
  });
});

describe('failures inside a stream', () => {
  it('ends the stream with the fatal event after three error frames', async () => {
    const { server, manager, events } = setup(() => ({ onRequest: (_r, s) => s.deliver({ code: 10001, msg: 'busy' }) }));
    const run = settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: FIVE })));
    await expect(run).rejects.toThrow('TTS API error: 10001 - busy');
    expect(server.requests).toHaveLength(3);
    expect(events.filter((e) => e.name === TTS_EVENTS.fatalError)).toEqual([
      { name: TTS_EVENTS.fatalError, detail: { error: 'TTS API error: 10001 - busy', messageKey: 'reader_tts_service_error' } },
    ]);
  });

  it('re-sends only the unanswered remainder after an error frame, numbered on without duplicates', async () => {
    const { server, manager } = setup(() => ({
      onRequest: (r, s, n) => {
        if (n === 0) {
          speak(s, ['One.', 'Two.'], 5, 5, true);
          s.deliver({ code: 10002, msg: 'engine hiccup' }, 20);
        } else speak(s, sentencesOf(r.text));
      },
    }));
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: FIVE })));
    expect(sentences.map((s) => [s.textSeq, s.text])).toEqual([
      [0, 'One.'],
      [1, 'Two.'],
      [2, 'Three.'],
      [3, 'Four.'],
      [4, 'Five.'],
    ]);
    expect(server.requests.map((r) => r.request.text)).toEqual([FIVE, ' Three. Four. Five.']);
    expect(new Set(server.requests.map((r) => r.request.bizId)).size).toBe(2);
  });

  it('ends complete when an error frame follows the last sentence', async () => {
    const { server, manager } = setup(() => ({
      onRequest: (_r, s) => {
        speak(s, ['One.']);
        s.deliver({ code: 10002, msg: 'late' }, 20);
      },
    }));
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: 'One.' })));
    expect(sentences.map((s) => s.textSeq)).toEqual([0]);
    expect(server.requests).toHaveLength(1);
  });

  it('counts undecodable audio like an error frame and keeps an empty sentence with empty audio', async () => {
    const { server, manager } = setup(() => ({
      onRequest: (r, s, n) => {
        if (n === 0) s.deliver({ code: 10000, data: { audio: 'A', textLastPkg: 1, textSeq: 0, text: 'One.' } });
        else s.deliver({ code: 10000, data: { textLastPkg: 1, lastPkg: 1, textSeq: 0, text: String(r.text).trim() } });
      },
    }));
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: 'One.' })));
    expect(server.requests).toHaveLength(2);
    expect(sentences).toEqual([{ voiceData: '', voiceTime: [], isLastSentence: true, textSeq: 0, text: 'One.' }]);
  });

  it('fails every waiter on a frame that is not JSON', async () => {
    const { manager } = setup(() => ({ onRequest: (_r, s) => s.deliver('not json') }));
    await expect(settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: FIVE })))).rejects.toThrow('Unreadable frame');
  });

  it('resumes a connection dropped after two of five sentences with sentences three to five, numbered 2 to 4', async () => {
    const { server, manager, logs } = setup((url) => ({
      refuse: url.includes('overseas'),
      onRequest: (r, s, n) => {
        if (n === 0) {
          speak(s, ['One.', 'Two.'], 5, 5, true);
          s.drop(30);
        } else speak(s, sentencesOf(r.text));
      },
    }));
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: FIVE })));
    expect(sentences.map((s) => [s.textSeq, s.text])).toEqual([
      [0, 'One.'],
      [1, 'Two.'],
      [2, 'Three.'],
      [3, 'Four.'],
      [4, 'Five.'],
    ]);
    expect(server.requests.map((r) => r.request.text)).toEqual([FIVE, ' Three. Four. Five.']);
    expect(logs.map((l) => l.event)).toContain('tts.stream.resuming');
  });
});

describe('switches', () => {
  const endpoints = ['wss://a.test/wapi/v1/tts/oneshot/user/tts', 'wss://b.test/wapi/v1/tts/oneshot/user/tts'];

  it('after 20 s without a first sentence adopts a candidate that answers, with its frames in order', async () => {
    const { manager, reports } = setup(
      (url) => ({ onRequest: url.includes('b.test') ? (r, s) => speak(s, sentencesOf(r.text), 5, 100) : () => {} }),
      { endpoints },
    );
    const sentences = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: FIVE })));
    expect(sentences.map((s) => s.textSeq)).toEqual([0, 1, 2, 3, 4]);
    expect(manager.getCurrentWssUrl()).toBe(endpoints[1]);
    expect(reports.map((r) => [r.type, r.details.phase ?? r.details.reason])).toEqual([
      ['TTS_FAILED', 'first-sentence-timeout'],
      ['TTS_ENDPOINT_CIRCUIT_OPEN', 'first-sentence-timeout'],
    ]);
  });

  it('a buffer stall adopts only a candidate faster than the wait', async () => {
    const { manager } = setup(
      (url) => ({
        onRequest: (r, s, n) => {
          // The current endpoint answers the first sentence and then goes quiet.
          if (url.includes('a.test') && n === 0) speak(s, ['One.'], 5, 5, true);
          if (url.includes('b.test')) speak(s, sentencesOf(r.text), 5, 100);
        },
      }),
      { endpoints },
    );
    const stream = manager.createViaWebSocketStream({ voice: 'v', text: FIVE });
    const first = await settle(stream.next());
    expect(first.value).toMatchObject({ textSeq: 0 });
    expect(await settle(manager.handleBufferStallFallback(50))).toBe(false);
    expect(manager.getCurrentWssUrl()).toBe(endpoints[0]);
    expect(await settle(manager.handleBufferStallFallback(5_000))).toBe(true);
    expect(manager.getCurrentWssUrl()).toBe(endpoints[1]);
    const rest: number[] = [];
    for (;;) {
      const next = await settle(stream.next());
      if (next.done) break;
      rest.push(next.value.textSeq);
    }
    expect(rest).toEqual([1, 2, 3, 4]);
  });

  it('disconnect() voids an endpoint switch in progress', async () => {
    const { manager, reports, server } = setup((url) => ({ refuse: url.includes('a.test'), openMs: url.includes('b.test') ? 1_000 : 10 }), { endpoints });
    const connecting = manager.ensureConnected();
    connecting.catch(() => {});
    // The connect to a fails, and the switch is probing b.
    await vi.advanceTimersByTimeAsync(200);
    expect(server.sockets.some((s) => s.url.includes('b.test'))).toBe(true);
    manager.disconnect();
    await expect(settle(connecting)).rejects.toThrow();
    expect(manager.isConnected()).toBe(false);
    expect(reports.map((r) => r.type)).toEqual(['TTS_FAILED']);
  });

  it('holds back new requests while submission is suspended', async () => {
    const { server, manager } = setup(() => ({ onRequest: (r, s) => speak(s, sentencesOf(r.text)) }));
    manager.suspendTextSubmission();
    const run = collect(manager.createViaWebSocketStream({ voice: 'v', text: 'One.' }));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(server.requests).toHaveLength(0);
    manager.resumeTextSubmission();
    expect(await settle(run)).toHaveLength(1);
  });

  it('takes streams one at a time in arrival order', async () => {
    const { server, manager } = setup(() => ({ onRequest: (r, s) => speak(s, sentencesOf(r.text), 50) }));
    const first = collect(manager.createViaWebSocketStream({ voice: 'v', text: 'One. Two.', batchId: 'first' }));
    const second = collect(manager.createViaWebSocketStream({ voice: 'v', text: 'Three.', batchId: 'second' }));
    await vi.advanceTimersByTimeAsync(60);
    expect(server.requests).toHaveLength(1);
    expect((await settle(first)).map((s) => s.text)).toEqual(['One.', 'Two.']);
    expect((await settle(second)).map((s) => s.text)).toEqual(['Three.']);
  });
});

describe('frames', () => {
  it('accepts URL-safe Base64 audio without padding', async () => {
    const pcm = Buffer.from([0xfb, 0xff, 0xfe, 0x01, 0x02]);
    const urlSafe = pcm.toString('base64url');
    const { manager } = setup(() => ({ onRequest: (_r, s) => s.deliver({ ...sentenceFrame(0, 'One.', true), data: { ...sentenceFrame(0, 'One.', true).data, audio: urlSafe } }) }));
    const [sentence] = await settle(collect(manager.createViaWebSocketStream({ voice: 'v', text: 'One.' })));
    expect(Buffer.from(sentence!.voiceData, 'base64').subarray(44)).toEqual(pcm);
  });
});
