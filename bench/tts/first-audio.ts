// First audio after play in the reader, in Chromium on the test bundle
// against the fake (no synthesis delay): from the click on play to the first
// `playing` of a sentence, against a baseline written by hand in the same
// page (token, socket, request, the frames of the first sentence, `playing`
// of that WAV). The target is the 300 ms start debounce plus 1.5 times the
// baseline; a warm-up sound goes first, as a fresh browser starts its first
// sound late. Each run starts cold: closing the panel drops the connection.
// Prints figures; asserts nothing.
//   node --import tsx bench/tts/first-audio.ts
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { openApp, type AppPage } from '../../tests/e2e/support/app-page.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { e2eBundleHosts, e2eSpeechHosts } from '../../tests/e2e/support/bundle-hosts.ts';
import { openReader } from '../../tests/e2e/support/reader-session.ts';
import { serviceContextAnswer } from '../../tests/e2e/support/service-context.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { md5, SHORT_NOVEL_SENTENCES, shortNovel, storeBook } from '../../tests/e2e/reader/books.ts';
import { FAKE_TTS_APP_ID, FAKE_TTS_APP_KEY } from '../../tools/fake-service/areas/speech/identity.ts';
import { startFakeServiceProcess } from '../../tools/fake-service/harness.ts';

const RUNS = 7;
const DEBOUNCE_MS = 300;
const RATIO = 1.5;
// Every `playing` of any sound, also of a pooled element replaying the same source.
const PLAYING_LOG = `(() => {
  const times = [];
  const watched = new WeakSet();
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (!watched.has(this)) {
      watched.add(this);
      this.addEventListener('playing', () => times.push(performance.now()));
    }
    return play.call(this);
  };
  window.playingTimes = times;
})();`;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

interface BaselineArgs {
  appId: string;
  appKey: string;
  host: string;
  text: string;
}

/** Runs in the page: the same steps as the client, by hand. */
async function baselineInPage({ appId, appKey, host, text }: BaselineArgs): Promise<number> {
  const started = performance.now();
  const nonce = crypto.randomUUID();
  const ts = Date.now();
  const key = await crypto.subtle.importKey('raw', new TextEncoder().encode(appKey), { name: 'HMAC', hash: 'SHA-1' }, false, ['sign']);
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(`appId=${appId}&nonce=${nonce}&ts=${ts}`)));
  const signature = btoa(String.fromCharCode(...mac));
  const reply = (await (
    await fetch(`https://${host}/sys-audio-gateway/token/get`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json;charset=UTF-8' },
      body: JSON.stringify({ appId, nonce, signature, ts, path: '/wapi/v1/tts/oneshot/user/tts' }),
    })
  ).json()) as { data: string };
  const url = new URL(`wss://${host}/wapi/v1/tts/zeroshot/user/tts`);
  url.searchParams.set('authorization', `speech-auth-v2 ${reply.data}`);
  const socket = new WebSocket(url);
  await new Promise((done) => (socket.onopen = done));
  const pieces: Uint8Array[] = [];
  await new Promise<void>((done) => {
    socket.onmessage = (event) => {
      const frame = JSON.parse(String(event.data)) as { data: { audio: string; textLastPkg: number } };
      pieces.push(Uint8Array.from(atob(frame.data.audio), (c) => c.charCodeAt(0)));
      if (frame.data.textLastPkg === 1) done();
    };
    socket.send(JSON.stringify({ lan: 'en', voiceLib: 'PUBLIC', voiceId: 'engine-1001', text, stream: 2, bizId: `folivox_web_${crypto.randomUUID()}`, enableEmotion: 0, ap: { sampleRate: 16000, speed: 100 } }));
  });
  const size = pieces.reduce((n, p) => n + p.length, 0);
  const wav = new Uint8Array(44 + size);
  const view = new DataView(wav.buffer);
  const ascii = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + size, true);
  ascii(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, 16000, true);
  view.setUint32(28, 32000, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, size, true);
  let at = 44;
  for (const p of pieces) {
    wav.set(p, at);
    at += p.length;
  }
  let binary = '';
  for (let i = 0; i < wav.length; i += 0x8000) binary += String.fromCharCode(...wav.subarray(i, i + 0x8000));
  const sound = new Audio(`data:audio/wav;base64,${btoa(binary)}`);
  await new Promise((done) => {
    sound.addEventListener('playing', done, { once: true });
    void sound.play();
  });
  const ms = performance.now() - started;
  sound.pause();
  socket.close();
  return ms;
}

/** A short tone played to its first `playing`: the browser's audio output is up afterwards. */
async function warmUp(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const context = new OfflineAudioContext(1, 8000, 8000);
    const rendered = await context.startRendering();
    const samples = rendered.getChannelData(0);
    const wav = new DataView(new ArrayBuffer(44 + samples.length * 2));
    const ascii = (at: number, s: string) => [...s].forEach((c, i) => wav.setUint8(at + i, c.charCodeAt(0)));
    ascii(0, 'RIFF');
    wav.setUint32(4, 36 + samples.length * 2, true);
    ascii(8, 'WAVEfmt ');
    wav.setUint32(16, 16, true);
    wav.setUint16(20, 1, true);
    wav.setUint16(22, 1, true);
    wav.setUint32(24, 8000, true);
    wav.setUint32(28, 16000, true);
    wav.setUint16(32, 2, true);
    wav.setUint16(34, 16, true);
    ascii(36, 'data');
    wav.setUint32(40, samples.length * 2, true);
    const sound = new Audio(URL.createObjectURL(new Blob([wav.buffer], { type: 'audio/wav' })));
    await new Promise((done) => {
      sound.addEventListener('playing', done, { once: true });
      void sound.play();
    });
    sound.pause();
  });
}

/** Click on `button` to the first sentence playing after it. */
async function clickToFirstAudio(app: AppPage, button: string): Promise<number> {
  const { page } = app;
  await page.evaluate(() => {
    const w = window as unknown as { clickAt?: number };
    delete w.clickAt;
    document.addEventListener('pointerdown', () => (w.clickAt = performance.now()), { capture: true, once: true });
  });
  await page.getByTestId('reader-footer').getByTestId(button).click();
  const handle = await page.waitForFunction(
    () => {
      const w = window as unknown as { clickAt?: number; playingTimes: number[] };
      const at = w.clickAt;
      const played = at === undefined ? undefined : w.playingTimes.find((t) => t > at);
      return played !== undefined && at !== undefined ? played - at : null;
    },
    null,
    { timeout: 30_000, polling: 20 },
  );
  return (await handle.jsonValue()) as number;
}

const bundleDir = resolve('build/dist-e2e');
if (!existsSync(resolve(bundleDir, 'index.html'))) execFileSync('npx', ['vite', 'build', '--mode', 'e2e'], { stdio: 'inherit' });
const hosts = [...e2eBundleHosts(), ...e2eSpeechHosts()];
const [service, site] = await Promise.all([startFakeServiceProcess(), serveStatic(bundleDir)]);
const browser = await launchChromium({
  trustedSpki: [service.serverSpki],
  hostMap: { hosts, port: service.port },
  args: ['--autoplay-policy=no-user-gesture-required'],
});
try {
  const app = await openApp(browser, site.url, '/library', {
    reachable: [service.baseUrl, ...hosts.map((h) => `https://${h}`)],
    answers: { get_webview_request_context: serviceContextAnswer(service.baseUrl, { account: false, token: 'guest-token' }) },
    prepare: async (page) => {
      await page.addInitScript({ content: PLAYING_LOG });
      // The TypeScript loader names the functions evaluated below through a helper of its own.
      await page.addInitScript({ content: 'globalThis.__name = (target) => target;' });
    },
  });
  app.page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await app.page.getByTestId('route-library').waitFor();
  const book = shortNovel();
  const hash = md5(book);
  await storeBook(app, { hash, title: 'Short Book', format: 'EPUB', bookId: 'b-bench' }, book);
  await openReader(app, `ids=${hash}`);
  await app.page.getByTestId('reader-footer').getByTestId('tts-panel').waitFor({ timeout: 15_000 });
  // The picker has its voice before anything is played.
  await app.page.locator('[data-testid="voice-row"][data-selected="true"]').first().waitFor({ state: 'attached', timeout: 15_000 });
  await warmUp(app.page);

  const args: BaselineArgs = { appId: FAKE_TTS_APP_ID, appKey: FAKE_TTS_APP_KEY, host: e2eSpeechHosts().find((h) => h.includes('overseas'))!, text: SHORT_NOVEL_SENTENCES.join(' ') };
  const firsts: number[] = [];
  const baselines: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    // Alternate so that neither side always runs on a warmer machine.
    baselines.push(await app.page.evaluate(baselineInPage, args));
    firsts.push(await clickToFirstAudio(app, i === 0 ? 'tts-play' : 'tts-open'));
    await app.page.getByTestId('reader-footer').getByTestId('tts-close').click();
    await app.page.getByTestId('reader-footer').getByTestId('tts-open').waitFor();
  }
  const target = DEBOUNCE_MS + RATIO * median(baselines);
  const ok = median(firsts) <= target;
  console.log(
    `first audio after play: median ${median(firsts).toFixed(0)} ms (runs ${firsts.map((v) => v.toFixed(0)).join(', ')}), ` +
      `baseline median ${median(baselines).toFixed(0)} ms; target ${DEBOUNCE_MS} ms + ${RATIO}x baseline = ${target.toFixed(0)} ms (${ok ? 'within target' : 'OVER TARGET'})`,
  );
  await app.close();
} finally {
  await browser.close();
  await service.stop();
  await site.close();
}
