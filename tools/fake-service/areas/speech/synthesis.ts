// The speech sockets: each request's fields are checked in order, the text
// is cut into sentences that are exact substrings of it, and every sentence
// is spoken as 16 kHz 16-bit PCM in frames of at most 0.2 s, with word
// times scaled by `ap.speed`. Scripts per instance add delays and faults.
import type { IncomingMessage } from 'node:http';
import type { WebSocket } from 'ws';
import type { SocketHandler } from '../../service.ts';
import { SOCKET_PATHS } from './identity.ts';
import { instanceView, type SpeechScript, type SpeechState } from './state.ts';

export const SAMPLE_RATE = 16_000;
/** Seconds one word takes at speed 100. */
export const WORD_SECONDS = 0.25;
const FRAME_SAMPLES = 3_200;
const AUTH_PREFIX = 'speech-auth-v2 ';

/** The sentences of a request text, each an exact substring of it. */
export function sentencesOf(text: string): string[] {
  return (text.match(/[^.!?。！？]+[.!?。！？]*/gu) ?? []).map((s) => s.trim()).filter((s) => /[\p{L}\p{N}]/u.test(s));
}

/** Words of a sentence: runs of letters and digits, each CJK character one word. */
export function wordsOf(sentence: string): string[] {
  return sentence.match(/[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]|[\p{L}\p{N}'’-]+/gu) ?? [];
}

/** The audio length the fake gives a sentence at `speed` (100 = normal). */
export function sentenceSamples(sentence: string, speed = 100): number {
  return Math.round(wordsOf(sentence).length * WORD_SECONDS * (100 / speed) * SAMPLE_RATE);
}

function tone(samples: number, offset: number): Buffer {
  const pcm = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i += 1) pcm.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * (offset + i)) / SAMPLE_RATE)), i * 2);
  return pcm;
}

/** The first field of a request that is wrong, in the request's field order. */
export function requestFault(request: unknown): string | undefined {
  const r = request as Record<string, unknown> | null;
  if (typeof r !== 'object' || r === null) return 'request';
  const ap = r.ap as Record<string, unknown> | undefined;
  const checks: Array<[string, boolean]> = [
    ['lan', typeof r.lan === 'string' && /^[a-z]{2,3}$/.test(r.lan)],
    ['voiceLib', r.voiceLib === 'PUBLIC' || r.voiceLib === 'quillo'],
    ['voiceId', typeof r.voiceId === 'string' && r.voiceId.length > 0],
    ['text', typeof r.text === 'string' && r.text.trim().length > 0],
    ['stream', r.stream === 2],
    ['bizId', typeof r.bizId === 'string' && r.bizId.startsWith('folivox_web_')],
    ['enableEmotion', r.enableEmotion === 0 || r.enableEmotion === 1],
    ['options', r.options === undefined || typeof r.options === 'string'],
    ['ap', typeof ap === 'object' && ap !== null && ap.sampleRate === 16000 && typeof ap.speed === 'number' && ap.speed > 0],
  ];
  return checks.find(([, ok]) => !ok)?.[0];
}

function instanceOf(path: string, params: Record<string, string>): string {
  if (params.name) return params.name;
  return path === SOCKET_PATHS.demo ? 'demo' : 'default';
}

function authorized(state: SpeechState, url: URL): boolean {
  if (url.pathname.endsWith(SOCKET_PATHS.demo)) return true;
  // The query decodes "+" and "%20" to the blank after the prefix alike.
  const value = url.searchParams.get('authorization') ?? '';
  return value.startsWith(AUTH_PREFIX) && state.issuedTokens.has(value.slice(AUTH_PREFIX.length));
}

const wait = (ms: number) => (ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve());

async function speak(state: SpeechState, name: string, socket: WebSocket, request: Record<string, unknown>, script: SpeechScript, requestIndex: number): Promise<void> {
  const view = instanceView(state, name);
  const send = (frame: Record<string, unknown>) => {
    if (socket.readyState !== socket.OPEN) return false;
    const data = (frame.data ?? {}) as Record<string, unknown>;
    view.frames.push({
      code: frame.code as number,
      textSeq: data.textSeq as number | undefined,
      textLastPkg: data.textLastPkg as number | undefined,
      lastPkg: data.lastPkg as number | undefined,
      audioBytes: typeof data.audio === 'string' ? Buffer.from(data.audio, 'base64').length : 0,
      ...(typeof data.text === 'string' ? { text: data.text } : {}),
    });
    socket.send(JSON.stringify(frame));
    return true;
  };
  const fault = script.fault && requestIndex < (script.fault.times ?? 1) ? script.fault : undefined;
  const speed = (request.ap as { speed: number }).speed;
  const sentences = sentencesOf(String(request.text));
  await wait(script.firstFrameDelayMs ?? 0);
  for (let seq = 0; seq < sentences.length; seq += 1) {
    if (fault && seq === fault.afterSentences) {
      if (fault.kind === 'close') socket.close(4000, JSON.stringify({ code: fault.code ?? 50001, msg: fault.msg ?? 'synthesis interrupted', traceId: `trace-${requestIndex}` }));
      else if (fault.kind === 'error') send({ code: fault.code ?? 10001, msg: fault.msg ?? 'synthesis failed', errorType: 'engine', traceId: `trace-${requestIndex}` });
      else if (fault.kind === 'nonJson') socket.send('<html>busy</html>');
      if (fault.kind !== 'stall') return;
    }
    const spoken = state.sentencesSent.get(name) ?? 0;
    // A drought: the socket stays open and says nothing more.
    if (script.droughtAfterSentences !== undefined && spoken >= script.droughtAfterSentences) return;
    const sentence = sentences[seq]!;
    const words = wordsOf(sentence);
    const total = sentenceSamples(sentence, speed);
    const perWord = words.length ? total / words.length : 0;
    const frameCount = Math.max(1, Math.ceil(total / FRAME_SAMPLES));
    for (let f = 0; f < frameCount; f += 1) {
      const start = f * FRAME_SAMPLES;
      const end = Math.min(total, start + FRAME_SAMPLES);
      const textTime = words
        .map((txt, i) => ({ txt, bg: (i * perWord) / SAMPLE_RATE, ed: ((i + 1) * perWord) / SAMPLE_RATE, at: i * perWord }))
        .filter((w) => w.at >= start && (w.at < end || (f === frameCount - 1 && w.at >= end)))
        .map(({ txt, bg, ed }) => ({ txt, bg: Number(bg.toFixed(3)), ed: Number(ed.toFixed(3)) }));
      const last = f === frameCount - 1;
      let audio = script.noAudio ? '' : tone(end - start, start).toString('base64');
      if (script.urlSafe) audio = audio.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
      const data: Record<string, unknown> = { audio, textTime, textSeq: seq, textLastPkg: last ? 1 : 0, lastPkg: last && seq === sentences.length - 1 ? 1 : 0 };
      if (last) data.text = sentence;
      if (!send({ code: 10000, msg: 'success', data })) return;
      if (last) state.sentencesSent.set(name, (state.sentencesSent.get(name) ?? 0) + 1);
      // A stall leaves the sentence half sent and says nothing more.
      if (fault?.kind === 'stall' && seq === fault.afterSentences) return;
      await wait(script.frameGapMs ?? 0);
    }
  }
}

export function speechSocket(state: SpeechState): SocketHandler {
  const handler: SocketHandler = (socket, _req, url, params) => {
    const name = instanceOf(url.pathname, params);
    const view = instanceView(state, name);
    socket.on('message', (raw) => {
      let request: unknown;
      try {
        request = JSON.parse(raw.toString('utf8'));
      } catch {
        request = undefined;
      }
      view.requests.push((request ?? {}) as Record<string, unknown>);
      const wrong = requestFault(request);
      if (wrong) {
        socket.send(JSON.stringify({ code: 40010, msg: `invalid field ${wrong}` }));
        return;
      }
      const script = state.scripts.get(name) ?? {};
      const index = state.faultUses.get(name) ?? 0;
      state.faultUses.set(name, index + 1);
      void speak(state, name, socket, request as Record<string, unknown>, script, index);
    });
  };
  handler.refuse = async (_req: IncomingMessage, url: URL, params: Record<string, string>) => {
    const name = instanceOf(url.pathname, params);
    const view = instanceView(state, name);
    const script = state.scripts.get(name) ?? {};
    await wait(script.openDelayMs ?? 0);
    const refused = state.refusals.get(name) ?? 0;
    const ok = authorized(state, url);
    let status = ok ? 101 : 401;
    if (ok && script.refuseStatus && refused < (script.refuseTimes ?? Infinity)) {
      state.refusals.set(name, refused + 1);
      status = script.refuseStatus;
    }
    view.upgrades.push({ path: url.pathname, status, authorized: ok });
    return status === 101 ? undefined : { status, body: JSON.stringify({ code: status, msg: status === 401 ? 'authorization required' : 'refused' }) };
  };
  return handler;
}
