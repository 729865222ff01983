import { createHmac } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  createSpeechService,
  getTTSAccessRegion,
  getTTSDeviceRegion,
  isTTSForceDefault,
  parseTtsEndpoints,
  redactSpeechUrl,
  shouldProbeTTSDomain,
  signTokenRequest,
  toVoiceLibrary,
  TTSAuthError,
  type TTSServiceSettings,
} from './speechService.ts';

const settings: TTSServiceSettings = {
  domesticHost: 'tts.example.cn',
  overseasHost: 'tts.example.test',
  gatewayHost: 'gw.example.cn',
  tokenUrls: { gateway: '', domestic: '', overseas: '' },
  appId: '0F1E2D3C4B5A69788796A5B4C3D2E1F0',
  appKey: 'A1B2C3D4E5F60718293A4B5C6D7E8F90',
};

afterEach(() => {
  vi.useRealTimers();
});

describe('addresses', () => {
  const service = createSpeechService(settings, undefined, () => false);

  it.each([
    ['domestic', '', 'wss://tts.example.cn/wapi/v1/tts/oneshot/user/tts'],
    ['overseas', '', 'wss://tts.example.test/wapi/v1/tts/zeroshot/user/tts'],
    ['overseas', 'voice.example.test/', 'wss://voice.example.test/wapi/v1/tts/oneshot/user/tts'],
    ['domestic', ' https://voice.example.test/// ', 'wss://voice.example.test/wapi/v1/tts/oneshot/user/tts'],
    ['domestic', 'http://voice.example.test', 'ws://voice.example.test/wapi/v1/tts/oneshot/user/tts'],
    ['domestic', 'wss://voice.example.test/x/wapi/y', 'wss://voice.example.test/x/wapi/y'],
  ])('%s with override %j gives %s', (region, override, url) => {
    expect(service.getWebSocketUrl('', region, true, override)).toBe(url);
  });

  it('signs with the authorization parameter, forces the demonstration endpoint and refuses unknown regions', () => {
    const url = new URL(service.getWebSocketUrl('speech-auth-v2 t+k', 'domestic', true));
    expect(url.searchParams.get('authorization')).toBe('speech-auth-v2 t+k');
    const forced = createSpeechService(settings, undefined, () => true);
    expect(forced.getWebSocketUrl('', 'overseas', true)).toBe('wss://tts.example.cn/tts-zeroshot-service-demo/wapi/v1/tts/oneshot/user/tts');
    expect(() => service.getWebSocketUrl('', 'moon')).toThrow('Unsupported TTS region: moon');
  });

  it('logs an address without its token', () => {
    const log = vi.fn();
    createSpeechService(settings, log, () => false).getWebSocketUrl('speech-auth-v2 secret', 'domestic');
    expect(JSON.stringify(log.mock.calls)).not.toContain('secret');
    expect(redactSpeechUrl('wss://h.test:8443/p/q?authorization=x#f')).toBe('wss://h.test:8443/p/q');
    expect(redactSpeechUrl('not a url')).toBe('[invalid-websocket-url]');
  });

  it.each([
    [settings.tokenUrls, 'wss://gw.example.cn:8443/wapi/v1/tts/oneshot/user/tts', 'https://gw.example.cn:8443/speech-audio-gateway/token/get'],
    [settings.tokenUrls, 'wss://gw.example.cn/wapi/v1/tts/oneshot/user/tts', 'https://tts.example.cn/folivox/token/get'],
    [settings.tokenUrls, 'wss://other.example.cn/wapi', 'https://tts.example.cn/folivox/token/get'],
    [settings.tokenUrls, 'wss://tts.example.test/wapi', 'https://tts.example.test/sys-audio-gateway/token/get'],
    [settings.tokenUrls, '::bad::', 'https://tts.example.test/sys-audio-gateway/token/get'],
    [{ gateway: '', domestic: '/t/d', overseas: '/t/o' }, 'wss://127.0.0.1:9443/ep/a/wapi', 'https://127.0.0.1:9443/t/o'],
    [{ gateway: '', domestic: 'https://token.example.cn/get', overseas: '' }, 'wss://x.example.cn/wapi', 'https://token.example.cn/get'],
  ])('token URL from %j for %s is %s', (tokenUrls, wsUrl, tokenUrl) => {
    expect(createSpeechService({ ...settings, tokenUrls }).resolveTokenUrl(wsUrl)).toBe(tokenUrl);
  });

  it('keeps the first three wss endpoints, without repeats or insecure entries', () => {
    const warn = vi.fn();
    const a = 'wss://a.test/wapi/v1/tts/oneshot/user/tts';
    expect(parseTtsEndpoints([a, `  ${a} `, 'https://h.test/x', 'wss://b.test/w', 'wss://c.test/w', 'wss://d.test/w'], warn)).toEqual([a, 'wss://b.test/w', 'wss://c.test/w']);
    expect(parseTtsEndpoints(['ws://plain.test/w?authorization=x', 'wss://b.test/w'], warn)).toEqual(['wss://b.test/w']);
    expect(warn).toHaveBeenCalledWith('ws://plain.test/w');
  });
});

describe('regions and voices', () => {
  it('maps service regions and the device time zone', () => {
    expect(getTTSAccessRegion('CN')).toBe('domestic');
    expect(getTTSAccessRegion('GLOBAL')).toBe('overseas');
    expect(() => getTTSAccessRegion('EU')).toThrow('Unsupported service region: EU');
    const utc8 = { getTimezoneOffset: () => -480 } as Date;
    const utc = { getTimezoneOffset: () => 0 } as Date;
    expect(getTTSDeviceRegion(utc8)).toBe('domestic');
    expect(getTTSDeviceRegion(utc)).toBe('overseas');
    // UTC+8 with GLOBAL probes, with CN it does not; a forced default never does.
    expect(shouldProbeTTSDomain(getTTSAccessRegion('GLOBAL'), getTTSDeviceRegion(utc8), false)).toBe(true);
    expect(shouldProbeTTSDomain(getTTSAccessRegion('CN'), getTTSDeviceRegion(utc8), false)).toBe(false);
    expect(shouldProbeTTSDomain('overseas', 'domestic', true)).toBe(false);
    expect(isTTSForceDefault('?a=2&tts=1')).toBe(true);
    expect(isTTSForceDefault('?tts=2')).toBe(false);
  });

  it.each([
    ['xclone_quillo_abc', undefined, { voiceLib: 'quillo', voiceId: 'abc' }],
    ['abc', 'CLONE', { voiceLib: 'quillo', voiceId: 'abc' }],
    ['zh_female_1', undefined, { voiceLib: 'PUBLIC', voiceId: 'zh_female_1' }],
  ])('voice %s (%s) maps to %j', (id, type, expected) => {
    expect(toVoiceLibrary(id, type)).toEqual(expected);
  });
});

describe('getAuthToken', () => {
  const wsUrl = 'wss://tts.example.test/wapi/v1/tts/zeroshot/user/tts?authorization=old';

  it('signs the canonical text with HMAC-SHA1 keyed by the key text and answers the prefixed token', async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ code: 10000, data: 'tok' })));
    const token = await createSpeechService(settings).getAuthToken(settings, wsUrl, { fetch, now: () => 1_700_000_000_123.7 });
    expect(token).toBe('speech-auth-v2 tok');
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://tts.example.test/sys-audio-gateway/token/get');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json;charset=UTF-8' });
    const body = JSON.parse(String(init.body));
    expect(Object.keys(body)).toEqual(['appId', 'nonce', 'signature', 'ts', 'path']);
    expect(body).toMatchObject({ appId: settings.appId, ts: 1_700_000_000_123, path: '/wapi/v1/tts/oneshot/user/tts' });
    expect(body.nonce).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const oracle = createHmac('sha1', Buffer.from(settings.appKey, 'utf8')).update(`appId=${settings.appId}&nonce=${body.nonce}&ts=${body.ts}`).digest('base64');
    expect(body.signature).toBe(oracle);
    expect(await signTokenRequest('id', 'ключ', 'n', 1)).toBe(createHmac('sha1', 'ключ').update('appId=id&nonce=n&ts=1').digest('base64'));
  });

  it.each([
    [() => new Response('nope', { status: 502, statusText: 'Bad Gateway' }), 'TTS token request HTTP 502 Bad Gateway'],
    [() => new Response(JSON.stringify({ code: 40001, msg: 'bad signature' })), 'TTS token request refused code=40001 msg=bad signature'],
    [() => new Response(JSON.stringify({})), 'TTS token request refused code=unknown msg=unknown error'],
    [() => new Response('<html>'), 'TTS token request failed '],
    [() => Promise.reject(new TypeError('fetch failed')), 'TTS token request failed fetch failed'],
  ])('fails as TTSAuthError ending with the token-free address (%#)', async (reply, text) => {
    const error = await createSpeechService(settings)
      .getAuthToken(settings, wsUrl, { fetch: vi.fn(async () => reply()) })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TTSAuthError);
    expect((error as Error).name).toBe('TTSAuthError');
    expect((error as Error).message.startsWith(text)).toBe(true);
    expect((error as Error).message.endsWith('; wsUrl=wss://tts.example.test/wapi/v1/tts/zeroshot/user/tts')).toBe(true);
  });

  it('gives up after 10 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const fetch = vi.fn(
      (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          const abort = () => reject(new DOMException('aborted', 'AbortError'));
          if (init.signal!.aborted) abort();
          init.signal!.addEventListener('abort', abort);
        }),
    );
    const pending = createSpeechService(settings).getAuthToken(settings, wsUrl, { fetch: fetch as unknown as typeof globalThis.fetch });
    const caught = pending.catch((e: unknown) => e);
    // Signing runs outside the faked clock.
    while (fetch.mock.calls.length === 0) await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(9_999);
    expect(fetch.mock.calls[0]![1].signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(((await caught) as Error).message).toBe('TTS token request timed out after 10000ms; wsUrl=wss://tts.example.test/wapi/v1/tts/zeroshot/user/tts');
  });

  it('requests nothing without an id or key', async () => {
    const fetch = vi.fn();
    await expect(createSpeechService(settings).getAuthToken({ appId: settings.appId, appKey: '' }, wsUrl, { fetch })).rejects.toThrow('speech service not configured');
    expect(fetch).not.toHaveBeenCalled();
  });
});
