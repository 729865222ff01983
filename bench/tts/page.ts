// The speech benchmark's page side: the client's first sentence cold and
// warm, a hand-written baseline of the same steps, many batches for the
// heap figure, sentences played by the online voice client, and a sentence
// highlight in a large section. Runs on the test bundle's settings against the fake.
import { Howler } from 'howler';
import { buildSettings } from '@/core/env/index.ts';
import { Overlayer } from '@/reader-engine/overlayer/index.ts';
import { preloadAudioStream } from '@/tts/audio/preload.ts';
import { TTSSentenceCache } from '@/tts/audio/sentenceCache.ts';
import { setTTSStreamManager } from '@/tts/audio/streamSource.ts';
import { OnlineVoiceClient } from '@/tts/playback/OnlineVoiceClient.ts';
import { SentenceHighlighter } from '@/tts/playback/highlighter.ts';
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

// ---- playback ----


const loadedHowls = () => ((Howler as unknown as { _howls?: unknown[] })._howls ?? []).length;
let player: OnlineVoiceClient | undefined;

/** Plays `count` one-word sentences from the fake through the online voice client at rate 3; answers the most howls loaded at once. */
export async function playSentences(count: number): Promise<{ played: number; maxHowls: number }> {
  const m = manager ?? freshManager();
  setTTSStreamManager(() => m);
  player ??= new OnlineVoiceClient({ manager: () => m, report: () => {}, networkContext: async () => ({}), dispatch: () => {} });
  await player.init([{ id: 'en_female_1', name: 'English', voiceEngine: 'en_female_1', lang: 'en-US' }]);
  await player.setVoice('en_female_1');
  player.setRate(3);
  const text = Array.from({ length: count }, () => 'Go.').join(' ');
  await preloadAudioStream({ lang: 'en', text, voice: 'en_female_1' }, true, undefined, `bench-play-${Date.now()}`);
  const abort = new AbortController();
  let played = 0;
  let maxHowls = 0;
  for await (const event of player.speak('', abort.signal)) {
    maxHowls = Math.max(maxHowls, loadedHowls());
    if (event.code === 'end') played += 1;
    if (event.code === 'error' || played >= count) break;
  }
  abort.abort();
  player.stop();
  return { played, maxHowls: Math.max(maxHowls, loadedHowls()) };
}

/** Median time to highlight the next sentence of a section of about 1 MB, after a first one that indexes it. */
export async function highlightInLargeSection(): Promise<{ bytes: number; firstMs: number; medianMs: number }> {
  const frame = document.createElement('iframe');
  Object.assign(frame.style, { width: '800px', height: '600px' });
  document.body.append(frame);
  const doc = frame.contentDocument!;
  const sentence = (i: number) => `Sentence number ${i} of the long chapter tells a little more of the story.`;
  const paragraphs: string[] = [];
  let bytes = 0;
  for (let i = 0; bytes < 1_048_576; i += 1) {
    const p = `<p>${sentence(i * 3)} ${sentence(i * 3 + 1)} ${sentence(i * 3 + 2)}</p>`;
    paragraphs.push(p);
    bytes += p.length;
  }
  doc.body.innerHTML = paragraphs.join('');
  // The reader has laid the section out before anything is read in it.
  void doc.body.getBoundingClientRect().height;
  const overlayer = new Overlayer(doc);
  let playRange: Range | null = null;
  let offset = 0;
  const cursor = {
    getHighlightSection: () => 0,
    getHighlightTextOffset: () => offset,
    updateHighlightCursor: (text: string) => void (offset += text.length + 1),
    resetHighlightBase: (_s: number, at: number) => void (offset = at),
    getLastSentencePosition: () => null,
  };
  TTSSentenceCache.clearSentenceArray();
  const highlighter = new SentenceHighlighter({
    view: () => ({ book: { sections: [] }, renderer: { getContents: () => [{ doc, index: 0, overlayer }] }, goTo: async () => undefined }),
    textCursor: () => cursor as never,
    getPlayRange: () => playRange,
    setPlayRange: (range) => void (playRange = range),
    onSentenceHighlighted: () => {},
    sleep: async () => {},
  });
  // Reading starts in the middle of the chapter.
  const start = Math.floor(paragraphs.length * 1.5);
  offset = doc.body.textContent!.indexOf(sentence(start));
  let t = performance.now();
  await highlighter.highlight(sentence(start));
  const firstMs = performance.now() - t;
  const times: number[] = [];
  for (let i = 1; i <= 50; i += 1) {
    t = performance.now();
    await highlighter.highlight(sentence(start + i));
    times.push(performance.now() - t);
  }
  frame.remove();
  times.sort((a, b) => a - b);
  return { bytes, firstMs, medianMs: times[Math.floor(times.length / 2)]! };
}
