// The speech service's addresses and its signed token request.
import type { BuildSettings } from '@/core/env/index.ts';
import type { TTSRegion } from './types.ts';

export type TTSServiceSettings = BuildSettings['tts'];

export const TTS_REGION_DOMESTIC: TTSRegion = 'domestic';
export const TTS_REGION_OVERSEAS: TTSRegion = 'overseas';
export const TTS_PATH_DOMESTIC = '/wapi/v1/tts/oneshot/user/tts';
export const TTS_PATH_OVERSEAS = '/wapi/v1/tts/zeroshot/user/tts';
export const TTS_PATH_DEMO = '/tts-zeroshot-service-demo/wapi/v1/tts/oneshot/user/tts';
/** The path every token request names, whatever socket it signs. */
export const TTS_TOKEN_PATH = TTS_PATH_DOMESTIC;
export const TTS_AUTH_PREFIX = 'speech-auth-v2 ';
const TOKEN_TIMEOUT_MS = 10_000;
const SUCCESS = 10000;
// Host names with this word belong to the overseas web domain.
const OVERSEAS_DOMAIN_WORD = 'quillo';
const CLONE_PREFIX = 'xclone_quillo_';

export function getTTSAccessRegion(serviceRegion: unknown): TTSRegion {
  if (serviceRegion === 'CN') return TTS_REGION_DOMESTIC;
  if (serviceRegion === 'GLOBAL') return TTS_REGION_OVERSEAS;
  throw new Error(`Unsupported service region: ${String(serviceRegion)}`);
}

export function getTTSDeviceRegion(now: Date = new Date()): TTSRegion {
  // getTimezoneOffset is minutes west of UTC: UTC+8 gives -480.
  return now.getTimezoneOffset() === -480 ? TTS_REGION_DOMESTIC : TTS_REGION_OVERSEAS;
}

export function isTTSForceDefault(search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).get('tts') === '1';
}

export function shouldProbeTTSDomain(preferred: TTSRegion, deviceRegion = getTTSDeviceRegion(), forced = isTTSForceDefault()): boolean {
  return !forced && preferred !== deviceRegion;
}

export function toVoiceLibrary(voiceId: string, voiceType = 'PUBLIC'): { voiceLib: 'PUBLIC' | 'quillo'; voiceId: string } {
  const prefixed = voiceId.startsWith(CLONE_PREFIX);
  if (prefixed || voiceType === 'CLONE') return { voiceLib: 'quillo', voiceId: prefixed ? voiceId.slice(CLONE_PREFIX.length) : voiceId };
  return { voiceLib: 'PUBLIC', voiceId };
}

/** A speech address as logs and reports may carry it: protocol, host and path, never the token. */
export function redactSpeechUrl(url: string): string {
  try {
    const parsed = new URL(url);
    if (!parsed.host) return '[invalid-websocket-url]';
    return `${parsed.protocol}//${parsed.host}${parsed.pathname}`;
  } catch {
    return '[invalid-websocket-url]';
  }
}

/** A host override as a socket address: a scheme of its own kept (http/https as ws/wss), else wss. */
export function normalizeHostOverride(host: string): string {
  let url = host.trim();
  if (/^https:\/\//i.test(url)) url = `wss://${url.slice(8)}`;
  else if (/^http:\/\//i.test(url)) url = `ws://${url.slice(7)}`;
  else if (!/^wss?:\/\//i.test(url)) url = `wss://${url}`;
  url = url.replace(/\/+$/, '');
  if (!url.includes('/wapi/')) url += TTS_PATH_DOMESTIC;
  return url;
}

/** Whether a socket needs a signed token (the demonstration endpoint takes none). */
export function needsToken(url: string, hostOverride: string, forced: boolean): boolean {
  return !(forced || /demo/i.test(hostOverride) || /demo/i.test(url));
}

export class TTSAuthError extends Error {
  override name = 'TTSAuthError';
  constructor(message: string, wsUrl: string, cause?: unknown) {
    super(`${message}; wsUrl=${redactSpeechUrl(wsUrl)}`, { cause });
  }
}

export class TTSNotConfiguredError extends Error {
  override name = 'TTSNotConfiguredError';
  constructor() {
    super('speech service not configured');
  }
}

export interface TokenRequestOptions {
  fetch?: typeof fetch;
  now?: () => number;
  timeoutMs?: number;
}

function base64OfBytes(bytes: Uint8Array): string {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
}

/** Base64 of HMAC-SHA1 over the canonical text, keyed with the key's UTF-8 text. */
export async function signTokenRequest(appId: string, appKey: string, nonce: string, ts: number): Promise<string> {
  const encoder = new TextEncoder();
  const key = await crypto.subtle.importKey('raw', encoder.encode(appKey), { name: 'HMAC', hash: 'SHA-1' }, false, ['sign']);
  const signature = await crypto.subtle.sign('HMAC', key, encoder.encode(`appId=${appId}&nonce=${nonce}&ts=${ts}`));
  return base64OfBytes(new Uint8Array(signature));
}

export interface SpeechService {
  readonly settings: TTSServiceSettings;
  isConfigured(): boolean;
  getWebSocketUrl(token: string, region: string, quiet?: boolean, hostOverride?: string): string;
  resolveTokenUrl(wsUrl: string): string;
  getAuthToken(identity: { appId: string; appKey: string }, wsUrl: string, options?: TokenRequestOptions): Promise<string>;
}

export function createSpeechService(
  settings: TTSServiceSettings,
  log: (event: string, metadata: Record<string, unknown>) => void = () => {},
  forced: () => boolean = () => isTTSForceDefault(),
): SpeechService {
  const hostUrl = (host: string, path: string) => `wss://${host.replace(/\/+$/, '')}${path}`;

  const getWebSocketUrl = (token: string, region: string, quiet = false, hostOverride = ''): string => {
    if (region !== TTS_REGION_DOMESTIC && region !== TTS_REGION_OVERSEAS) throw new Error(`Unsupported TTS region: ${region}`);
    let url: string;
    if (!hostOverride && forced()) url = hostUrl(settings.domesticHost, TTS_PATH_DEMO);
    else if (hostOverride) url = normalizeHostOverride(hostOverride);
    else url = region === TTS_REGION_DOMESTIC ? hostUrl(settings.domesticHost, TTS_PATH_DOMESTIC) : hostUrl(settings.overseasHost, TTS_PATH_OVERSEAS);
    if (token) {
      const parsed = new URL(url);
      parsed.searchParams.set('authorization', token);
      url = parsed.toString();
    }
    if (!quiet) log('tts.ws.url', { url: redactSpeechUrl(url), region });
    return url;
  };

  const resolveTokenUrl = (wsUrl: string): string => {
    let socket: URL | undefined;
    try {
      socket = new URL(wsUrl);
    } catch {
      socket = undefined;
    }
    const place = (configured: string, host: string, path: string) => {
      if (/^https:\/\//i.test(configured)) return configured;
      // A path (or nothing) lands on the socket's own https origin, else on the named host.
      const origin = configured && socket?.host ? `https://${socket.host}` : `https://${host}`;
      return new URL(configured || path, origin).toString();
    };
    const gateway = settings.gatewayHost.toLowerCase().replace(/:\d+$/, '');
    if (socket && gateway && socket.hostname.toLowerCase() === gateway && socket.port === '8443') {
      return place(settings.tokenUrls.gateway, socket.host, '/speech-audio-gateway/token/get');
    }
    if (socket && socket.hostname.toLowerCase().endsWith('.cn')) return place(settings.tokenUrls.domestic, settings.domesticHost, '/folivox/token/get');
    return place(settings.tokenUrls.overseas, settings.overseasHost, '/sys-audio-gateway/token/get');
  };

  const getAuthToken = async (identity: { appId: string; appKey: string }, wsUrl: string, options: TokenRequestOptions = {}): Promise<string> => {
    if (!identity.appId || !identity.appKey) throw new TTSNotConfiguredError();
    const doFetch = options.fetch ?? fetch;
    const timeoutMs = options.timeoutMs ?? TOKEN_TIMEOUT_MS;
    let tokenUrl: string;
    try {
      tokenUrl = resolveTokenUrl(wsUrl);
    } catch (error) {
      throw new TTSAuthError(`TTS token request failed ${(error as Error).message}`, wsUrl, error);
    }
    const nonce = crypto.randomUUID();
    const ts = Math.floor((options.now ?? Date.now)());
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, timeoutMs);
    try {
      const signature = await signTokenRequest(identity.appId, identity.appKey, nonce, ts);
      const response = await doFetch(tokenUrl, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json;charset=UTF-8' },
        body: JSON.stringify({ appId: identity.appId, nonce, signature, ts, path: TTS_TOKEN_PATH }),
        signal: controller.signal,
      });
      if (!response.ok) throw new TTSAuthError(`TTS token request HTTP ${response.status} ${response.statusText}`, wsUrl);
      const reply = (await response.json()) as { code?: unknown; msg?: unknown; data?: unknown } | null;
      if (reply?.code !== SUCCESS || typeof reply.data !== 'string' || !reply.data) {
        throw new TTSAuthError(`TTS token request refused code=${String(reply?.code ?? 'unknown')} msg=${String(reply?.msg ?? 'unknown error')}`, wsUrl);
      }
      return TTS_AUTH_PREFIX + reply.data;
    } catch (error) {
      if (error instanceof TTSAuthError) throw error;
      if (timedOut) throw new TTSAuthError(`TTS token request timed out after ${timeoutMs}ms`, wsUrl, error);
      throw new TTSAuthError(`TTS token request failed ${(error as Error)?.message ?? String(error)}`, wsUrl, error);
    } finally {
      clearTimeout(timer);
    }
  };

  return {
    settings,
    isConfigured: () => Boolean(settings.appId && settings.appKey),
    getWebSocketUrl,
    resolveTokenUrl,
    getAuthToken,
  };
}

/** Configured endpoints: trimmed, wss only (ws dropped with a warning), no repeats, at most 3. */
export function parseTtsEndpoints(entries: readonly unknown[], warn: (entry: string) => void = () => {}): string[] {
  const kept: string[] = [];
  for (const entry of entries) {
    if (typeof entry !== 'string') continue;
    const url = entry.trim();
    if (/^ws:\/\//i.test(url)) {
      warn(redactSpeechUrl(url));
      continue;
    }
    if (!/^wss:\/\//i.test(url) || kept.includes(url)) continue;
    kept.push(url);
    if (kept.length === 3) break;
  }
  return kept;
}

export function endpointRegion(endpoint: string, preferred: TTSRegion): TTSRegion {
  let host: string;
  try {
    host = new URL(endpoint).hostname.toLowerCase();
  } catch {
    return preferred;
  }
  if (host.endsWith('.cn')) return TTS_REGION_DOMESTIC;
  if (host.includes('.ai') || host.includes(OVERSEAS_DOMAIN_WORD)) return TTS_REGION_OVERSEAS;
  return preferred;
}
