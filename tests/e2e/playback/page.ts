// What the playback browser test runs in Chromium: a vox-view on a fixture
// EPUB and the read-aloud controller reading it with a service voice from the
// fake speech server, on the test bundle's settings.
import { appEventBus } from '@/core/events/index.ts';
import { buildSettings } from '@/core/env/index.ts';
import { Overlayer } from '@/reader-engine/overlayer/index.ts';
import '@/reader-engine/view/index.ts';
import type { View } from '@/reader-engine/view/index.ts';
import { setTTSStreamManager } from '@/tts/audio/streamSource.ts';
import { PcmAudioAccumulator } from '@/tts/audio/wav.ts';
import { WSTTSController } from '@/tts/controller/index.ts';
import { OnlineVoiceClient } from '@/tts/playback/OnlineVoiceClient.ts';
import { rangeOffsets } from '@/tts/playback/sentenceRange.ts';
import { WebSocketTTSManager } from '@/tts/protocol/manager.ts';
import type { SocketClass } from '@/tts/protocol/socket.ts';
import { createSpeechService } from '@/tts/protocol/speechService.ts';
import { TTSTextCursor } from '@/tts/text/textCursor.ts';

interface Highlight {
  text: string;
  offset: number | null;
  section: number;
  at: number;
}

interface Drawn {
  key: string;
  text: string;
}

interface Boundary {
  word: string;
  start: number;
  currentTime: number | null;
  sentence: string;
}

const highlights: Highlight[] = [];
const drawn: Drawn[] = [];
const boundaries: Boundary[] = [];
let view: View | null = null;
let controller: WSTTSController | null = null;

// Every drawing of the read-aloud overlay, under its key.
const add = Overlayer.prototype.add;
Overlayer.prototype.add = function (key, source, draw, options) {
  if (key.startsWith('tts-highlight') && typeof source !== 'function') drawn.push({ key, text: source.toString() });
  return add.call(this, key, source, draw, options);
};

appEventBus.on('tts-highlight-sentence', (event) => {
  const detail = event.detail as { sectionIndex: number; range: Range | null };
  const range = detail.range;
  const doc = range?.startContainer.ownerDocument;
  highlights.push({ text: range?.toString() ?? '', offset: doc && range ? (rangeOffsets(doc, range)?.start ?? null) : null, section: detail.sectionIndex, at: performance.now() });
});

appEventBus.on('tts-subtitle-boundary', (event) => {
  const detail = event.detail as { text: string; start: number; length: number };
  const audio = (window as unknown as { audioLog?: { current(): HTMLAudioElement | null } }).audioLog?.current();
  boundaries.push({ word: detail.text.slice(detail.start, detail.start + detail.length), start: detail.start, currentTime: audio ? audio.currentTime : null, sentence: detail.text });
});

export async function open(base64: string): Promise<void> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const el = document.createElement('vox-view') as View;
  Object.assign(el.style, { display: 'block', width: '800px', height: '600px' });
  document.body.replaceChildren(el);
  const relocated = new Promise((resolve) => el.addEventListener('relocate', resolve, { once: true }));
  await el.open(new File([bytes], 'book.epub'));
  await el.init({});
  await relocated;
  view = el;
}

export async function read(rate: number): Promise<void> {
  if (!view) throw new Error('no book open');
  highlights.length = 0;
  drawn.length = 0;
  boundaries.length = 0;
  const manager = new WebSocketTTSManager({
    speech: createSpeechService(buildSettings().tts, undefined, () => false),
    Socket: WebSocket as unknown as SocketClass,
    createAudioBuffer: () => new PcmAudioAccumulator(),
    deviceRegion: () => 'domestic',
    dispatch: (name, detail) => void appEventBus.dispatch(name, detail),
  });
  manager.configureServiceRegion({ region: 'CN', ttsEndpoints: [] });
  setTTSStreamManager(() => manager);
  const client = new OnlineVoiceClient({
    manager: () => manager,
    loadVoices: async () => [{ id: 'en_female_1', name: 'English', voiceEngine: 'en_female_1', lang: 'en-US' }],
    report: () => {},
    networkContext: async () => ({}),
  });
  const textCursor = new TTSTextCursor({ bookKey: 'book', ttsConfigs: () => null });
  controller = new WSTTSController(view, 'book', {
    textCursor,
    deps: { serviceClient: () => client, manager: () => manager, loadVoiceLists: async () => {} },
  });
  await controller.init();
  await client.setVoice('en_female_1');
  controller.setRate(rate);
  const chunk = await textCursor.fetchInitialText(view as never, null, 200);
  void controller.speak(chunk?.text ?? '');
}

export async function stop(): Promise<void> {
  await controller?.kill();
  controller = null;
}

export function state(): { highlights: Highlight[]; drawn: Drawn[]; boundaries: Boundary[]; controller: string } {
  return { highlights, drawn, boundaries, controller: controller?.state ?? 'none' };
}
