// The speech client against the fake speech service over real sockets.
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import { describe, expect, inject, it, vi } from 'vitest';
import { FAKE_TTS_APP_ID, FAKE_TTS_APP_KEY, instancePath, sentenceSamples, type InstanceView, type SpeechScript } from '@/tools/fake-service/areas/speech/index.ts';
import { WebSocketTTSManager } from './manager.ts';
import { PcmAudioAccumulator } from '../audio/wav.ts';
import type { SocketClass } from './socket.ts';
import { createSpeechService, TTSAuthError, type TTSServiceSettings } from './speechService.ts';
import type { TTSStreamSentence } from './types.ts';

const base = inject('fakeServiceUrl');
const host = new URL(base).host;
const settings: TTSServiceSettings = {
  domesticHost: host,
  overseasHost: host,
  gatewayHost: '',
  tokenUrls: { gateway: '/speech-audio-gateway/token/get', domestic: '/folivox/token/get', overseas: '/sys-audio-gateway/token/get' },
  appId: FAKE_TTS_APP_ID,
  appKey: FAKE_TTS_APP_KEY,
};
const FIVE = 'One little step. Two more words here. Three. Four of them. Five at last.';

async function script(instances: Record<string, SpeechScript>): Promise<void> {
  const res = await fetch(`${base}/__fake/tts`, { method: 'POST', body: JSON.stringify({ instances }) });
  expect(res.status).toBe(200);
}

async function seen(name: string): Promise<InstanceView> {
  const view = (await (await fetch(`${base}/__fake/tts`)).json()) as { instances: Record<string, InstanceView> };
  return view.instances[name] ?? { upgrades: [], requests: [], frames: [] };
}

const endpoint = (name: string) => `wss://${host}${instancePath(name)}`;
const unique = (label: string) => `${label}-${randomUUID().slice(0, 8)}`;

function manager(endpoints: string[], speech = createSpeechService(settings)) {
  const reports: Array<{ type: string; details: Record<string, unknown> }> = [];
  const tokens = vi.spyOn(speech, 'getAuthToken');
  const m = new WebSocketTTSManager({
    speech,
    Socket: WebSocket as unknown as SocketClass,
    createAudioBuffer: () => new PcmAudioAccumulator(),
    report: (type, details) => reports.push({ type, details }),
    deviceRegion: () => 'domestic',
  });
  m.configureServiceRegion({ region: 'CN', ttsEndpoints: endpoints });
  return { m, reports, tokens };
}

async function read(m: WebSocketTTSManager, text = FIVE): Promise<TTSStreamSentence[]> {
  const out: TTSStreamSentence[] = [];
  for await (const s of m.createViaWebSocketStream({ voice: 'en_male_1', text, lang: 'en' })) out.push(s);
  return out;
}

describe('the speech client against the fake service', () => {
  it('gets a token the gateway verified and streams with it', async () => {
    const name = unique('plain');
    const { m, tokens } = manager([endpoint(name)]);
    const sentences = await read(m);
    expect(tokens).toHaveBeenCalledTimes(1);
    expect(sentences.map((s) => s.textSeq)).toEqual([0, 1, 2, 3, 4]);
    expect(sentences.map((s) => s.text).join(' ')).toBe(FIVE);
    expect(Buffer.from(sentences[0]!.voiceData, 'base64').length).toBe(44 + 2 * sentenceSamples('One little step.'));
    expect(sentences[0]!.voiceTime.map((w) => w.txt)).toEqual(['One', 'little', 'step']);
    expect(sentences.at(-1)!.isLastSentence).toBe(true);
    expect((await seen(name)).upgrades).toEqual([{ path: instancePath(name), status: 101, authorized: true }]);
    m.disconnect();
  });

  it('fails over from a refused instance to the next with the circuit report', async () => {
    const a = unique('refusing');
    const b = unique('healthy');
    await script({ [a]: { refuseStatus: 503 } });
    const { m, reports } = manager([endpoint(a), endpoint(b)]);
    const sentences = await read(m, 'Hello there.');
    expect(sentences.map((s) => s.text)).toEqual(['Hello there.']);
    expect(m.getCurrentWssUrl()).toBe(endpoint(b));
    expect(reports.map((r) => r.type)).toEqual(['TTS_FAILED', 'TTS_ENDPOINT_CIRCUIT_OPEN']);
    expect(reports[1]!.details).toMatchObject({ beforeWssUrl: endpoint(a), reason: 'websocket-connect-failed' });
    expect(JSON.stringify(reports)).not.toContain('authorization');
    expect((await seen(a)).upgrades[0]).toMatchObject({ status: 503, authorized: true });
    m.disconnect();
  });

  it('resumes a stream the service closed after two sentences with the rest only', async () => {
    const name = unique('closing');
    await script({ [name]: { fault: { kind: 'close', afterSentences: 2 } } });
    const { m } = manager([endpoint(name)]);
    const sentences = await read(m);
    expect(sentences.map((s) => [s.textSeq, s.text])).toEqual([
      [0, 'One little step.'],
      [1, 'Two more words here.'],
      [2, 'Three.'],
      [3, 'Four of them.'],
      [4, 'Five at last.'],
    ]);
    const view = await seen(name);
    expect(view.requests.map((r) => r.text)).toEqual([FIVE, ' Three. Four of them. Five at last.']);
    expect(view.upgrades).toHaveLength(2);
    m.disconnect();
  });

  it('re-sends the remainder after an error frame and decodes URL-safe audio', async () => {
    const name = unique('urlsafe');
    await script({ [name]: { urlSafe: true, fault: { kind: 'error', afterSentences: 1, code: 10001 } } });
    const { m } = manager([endpoint(name)]);
    const sentences = await read(m, 'First one. Second one. Third one.');
    expect(sentences.map((s) => [s.textSeq, s.text])).toEqual([
      [0, 'First one.'],
      [1, 'Second one.'],
      [2, 'Third one.'],
    ]);
    for (const s of sentences) expect(Buffer.from(s.voiceData, 'base64').length).toBe(44 + 2 * sentenceSamples(s.text));
    m.disconnect();
  }, 20_000);

  it('leaves an instance that stalls mid-sentence for a faster one when playback waits too long', async () => {
    const a = unique('stalling');
    const b = unique('standby');
    await script({ [a]: { fault: { kind: 'stall', afterSentences: 1 } } });
    const { m, reports } = manager([endpoint(a), endpoint(b)]);
    const stream = m.createViaWebSocketStream({ voice: 'en_male_1', text: FIVE, lang: 'en' });
    const first = await stream.next();
    expect(first.value).toMatchObject({ textSeq: 0, text: 'One little step.' });
    expect(await m.handleBufferStallFallback(10_000)).toBe(true);
    const rest: Array<[number, string]> = [];
    for (let next = await stream.next(); !next.done; next = await stream.next()) rest.push([next.value.textSeq, next.value.text]);
    expect(rest).toEqual([
      [1, 'Two more words here.'],
      [2, 'Three.'],
      [3, 'Four of them.'],
      [4, 'Five at last.'],
    ]);
    expect(reports.at(-1)).toMatchObject({ type: 'TTS_ENDPOINT_CIRCUIT_OPEN', details: { reason: 'buffer-stall', beforeWssUrl: endpoint(a) } });
    expect((await seen(b)).requests.map((r) => r.text)).toEqual([' Two more words here. Three. Four of them. Five at last.']);
    m.disconnect();
  });

  it('refuses a bad signature as TTSAuthError and an upgrade without an issued token with 401', async () => {
    const speech = createSpeechService({ ...settings, appKey: 'F'.repeat(32) });
    const url = `${endpoint('nobody')}?authorization=x`;
    const error = await speech.getAuthToken({ appId: FAKE_TTS_APP_ID, appKey: 'F'.repeat(32) }, url).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TTSAuthError);
    expect((error as Error).message).toBe(`TTS token request refused code=40103 msg=signature mismatch; wsUrl=${endpoint('nobody')}`);

    const name = unique('unsigned');
    const status = await new Promise<number>((resolve) => {
      const socket = new WebSocket(`${endpoint(name)}?authorization=${encodeURIComponent('speech-auth-v2 made-up')}`);
      socket.on('unexpected-response', (_req, res) => resolve(res.statusCode ?? 0));
      socket.on('open', () => resolve(101));
    });
    expect(status).toBe(401);
  });

  it('takes a token after a blank written as "+" or "%20"', async () => {
    const speech = createSpeechService(settings);
    const token = await speech.getAuthToken(settings, endpoint('x'));
    const bare = token.slice('speech-auth-v2 '.length);
    for (const query of [`speech-auth-v2+${encodeURIComponent(bare)}`, `speech-auth-v2%20${encodeURIComponent(bare)}`]) {
      const opened = await new Promise<boolean>((resolve) => {
        const socket = new WebSocket(`${endpoint(unique('blank'))}?authorization=${query}`);
        socket.on('open', () => {
          socket.close();
          resolve(true);
        });
        socket.on('unexpected-response', () => resolve(false));
      });
      expect(opened).toBe(true);
    }
  });

  it('never asks a token for a ws endpoint', async () => {
    const name = unique('insecure');
    const plain = `ws://${host}${instancePath(name)}`;
    const { m, tokens } = manager([plain]);
    m.setWsTtsHost(plain);
    await expect(m.ensureConnected()).rejects.toThrow('must use wss');
    expect(tokens).not.toHaveBeenCalled();
    expect((await seen(name)).upgrades).toEqual([]);
  });
});
