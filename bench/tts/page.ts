// The speech benchmark's page side: the client's first sentence cold and
// warm, a hand-written baseline of the same steps, and many batches for the
// heap figure. Runs on the test bundle's settings against the fake.
import { buildSettings } from '@/core/env/index.ts';
import { WebSocketTTSManager } from '@/tts/protocol/manager.ts';
import { PcmAudioAccumulator } from '@/tts/audio/wav.ts';
import type { SocketClass } from '@/tts/protocol/socket.ts';
import { createSpeechService, signTokenRequest } from '@/tts/protocol/speechService.ts';

const settings = () => buildSettings().tts;
const frameTimes: number[] = [];
let sentAt = 0;

// The page's WebSocket, noting when each sentence's completing frame arrives.
class TimedSocket extends WebSocket {
  constructor(url: string) {
    super(url);
    this.addEventListener('message', (event) => {
      if (String(event.data).includes('"textLastPkg":1')) frameTimes.push(performance.now());
    });
  }
}

let manager: WebSocketTTSManager | undefined;

function freshManager(): WebSocketTTSManager {
  manager?.disconnect();
  manager = new WebSocketTTSManager({
    speech: createSpeechService(settings(), undefined, () => false),
    Socket: TimedSocket as unknown as SocketClass,
    createAudioBuffer: () => new PcmAudioAccumulator(),
    deviceRegion: () => 'domestic',
  });
  manager.configureServiceRegion({ region: 'CN', ttsEndpoints: [] });
  return manager;
}

interface FirstSentence {
  totalMs: number;
  requestToFrameMs: number;
  /** From the call to the request leaving, and from the completing frame to the sentence. */
  beforeSendMs: number;
  afterFrameMs: number;
}

async function firstOf(m: WebSocketTTSManager, text: string): Promise<FirstSentence> {
  frameTimes.length = 0;
  const started = performance.now();
  const stream = m.createViaWebSocketStream({ voice: 'en_female_1', text, lang: 'en', onRequestSent: () => (sentAt = performance.now()) });
  await stream.next();
  const ended = performance.now();
  await stream.return(undefined);
  const frameAt = frameTimes[0] ?? sentAt;
  return { totalMs: ended - started, requestToFrameMs: frameAt - sentAt, beforeSendMs: sentAt - started, afterFrameMs: ended - frameAt };
}

/** Token, connect, request and first sentence through the client, on a new client. */
export async function cold(text: string): Promise<number> {
  const result = await firstOf(freshManager(), text);
  return result.totalMs;
}

/** A second request on the open connection: its time and the raw time from the request to the frame completing its first sentence. */
export async function warm(text: string): Promise<FirstSentence> {
  const m = manager ?? freshManager();
  await m.ensureConnected();
  return firstOf(m, text);
}

/** The same steps written by hand: sign, fetch the token, open, send, read frames to the first sentence. */
export async function baseline(text: string): Promise<number> {
  const s = settings();
  const started = performance.now();
  const plain = `wss://${s.domesticHost}/wapi/v1/tts/oneshot/user/tts`;
  const nonce = crypto.randomUUID();
  const ts = Date.now();
  const signature = await signTokenRequest(s.appId, s.appKey, nonce, ts);
  const reply = await fetch(new URL(s.tokenUrls.overseas, `https://${s.domesticHost}`), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json;charset=UTF-8' },
    body: JSON.stringify({ appId: s.appId, nonce, signature, ts, path: '/wapi/v1/tts/oneshot/user/tts' }),
  }).then((r) => r.json() as Promise<{ data: string }>);
  const url = new URL(plain);
  url.searchParams.set('authorization', `speech-auth-v2 ${reply.data}`);
  const socket = new WebSocket(url.toString());
  await new Promise((resolve) => (socket.onopen = resolve));
  const pcm: string[] = [];
  await new Promise<void>((resolve) => {
    socket.onmessage = (event) => {
      const frame = JSON.parse(String(event.data)) as { data: { audio: string; textLastPkg: number } };
      pcm.push(frame.data.audio);
      if (frame.data.textLastPkg === 1) resolve();
    };
    socket.send(JSON.stringify({ lan: 'en', voiceLib: 'PUBLIC', voiceId: 'en_female_1', text, stream: 2, bizId: `folivox_web_${crypto.randomUUID()}`, enableEmotion: 0, ap: { sampleRate: 16000, speed: 100 } }));
  });
  const audio = new PcmAudioAccumulator();
  for (const piece of pcm) audio.addChunk(piece);
  audio.toWavBase64();
  const ms = performance.now() - started;
  socket.close();
  return ms;
}

/** Reads `count` whole batches on one client, dropping the sentences as playback would once played. */
export async function batches(count: number, text: string): Promise<number> {
  const m = manager ?? freshManager();
  let sentences = 0;
  for (let i = 0; i < count; i += 1) {
    for await (const _ of m.createViaWebSocketStream({ voice: 'en_female_1', text, lang: 'en', batchId: `bench-${i}` })) sentences += 1;
  }
  return sentences;
}
