// Read-aloud end to end in the reader: the real panel, controller and speech
// client on a short EPUB, in Chromium with the test bundle against the fake
// service. The service's failures (its voice list, error frames, a socket
// closed mid-stream, audio that stops coming) each end in what the reader
// sees; the book's end gives its toast; multi-role batches reach the plan's
// speech instance as SSML.
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { SpeechScript } from '@/tools/fake-service/areas/speech/state.ts';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { AUDIO_LOG } from './support/audio-log.ts';
import { openReader } from './support/reader-session.ts';
import { md5, SHORT_NOVEL_SENTENCES, shortNovel, storeBook } from './reader/books.ts';

const SENTENCES = SHORT_NOVEL_SENTENCES;
const book = shortNovel();
const hash = md5(book);
const stored = { hash, title: 'Short Book', format: 'EPUB', bookId: 'b-chain' };

const TEXTS = {
  finished: 'You have reached the end of the book',
  noSystemVoice: 'No offline voice is available',
  serviceError: 'The speech service failed, please try again later',
  tooLong: 'Loading is taking too long, please try again',
};

// A system voice that speaks in real time: a boundary per word, 150 ms apart.
// Like WebKitGTK's, the list can start empty and fill `listedAfterMs` after the
// first ask, with "voiceschanged"; null never lists a voice.
const speechStub = (listedAfterMs: number | null = 0) => `(() => {
  const spoken = [];
  const voice = { name: 'Stub Voice', lang: 'en-US', voiceURI: 'stub-voice-en', localService: true, default: true };
  const target = new EventTarget();
  const listedAfterMs = ${JSON.stringify(listedAfterMs)};
  let listed = listedAfterMs === 0;
  let asked = false;
  let current = null;
  const synth = {
    speaking: false, pending: false, paused: false,
    getVoices() {
      if (!asked && !listed && listedAfterMs !== null) setTimeout(() => { listed = true; target.dispatchEvent(new Event('voiceschanged')); }, listedAfterMs);
      asked = true;
      return listed ? [voice] : [];
    },
    speak(u) {
      spoken.push({ text: u.text, voice: u.voice ? u.voice.name : null });
      current = u;
      synth.speaking = true;
      const words = [...u.text.matchAll(/\\S+/g)];
      const fire = (type, extra) => { if (current === u) u.dispatchEvent(new SpeechSynthesisEvent(type, { utterance: u, ...extra })); };
      setTimeout(() => fire('start', { charIndex: 0 }), 20);
      words.forEach((w, i) => setTimeout(() => fire('boundary', { name: 'word', charIndex: w.index, charLength: w[0].length }), 40 + i * 150));
      setTimeout(() => { fire('end', { charIndex: u.text.length }); if (current === u) { current = null; synth.speaking = false; } }, 60 + words.length * 150);
    },
    cancel() { const u = current; current = null; synth.speaking = false; if (u) u.dispatchEvent(new SpeechSynthesisEvent('end', { utterance: u })); },
    pause() { synth.paused = true; },
    resume() { synth.paused = false; },
    addEventListener: (...a) => target.addEventListener(...a),
    removeEventListener: (...a) => target.removeEventListener(...a),
  };
  Object.defineProperty(window, 'speechSynthesis', { value: synth, configurable: true });
  // The stub's voice is a plain object, which the utterance's own setter refuses.
  const voices = new WeakMap();
  Object.defineProperty(SpeechSynthesisUtterance.prototype, 'voice', { configurable: true, get() { return voices.get(this) ?? null; }, set(v) { voices.set(this, v); } });
  window.stubSpoken = spoken;
})();`;

type AudioEntry = { playingAt: number | null; endedAt: number | null };
type SpeechLog = { instances: Record<string, { requests: Array<Record<string, unknown>>; frames: Array<{ code: number; textLastPkg?: number }> }> };

const footer = (app: AppPage) => app.page.getByTestId('reader-footer');
const audio = (page: Page) => page.evaluate(() => (window as unknown as { audioLog: { list(): AudioEntry[] } }).audioLog.list());
const ended = async (page: Page) => (await audio(page)).filter((a) => a.endedAt !== null).length;

describe('read-aloud through the whole chain', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', speech: true, args: ['--autoplay-policy=no-user-gesture-required'] });

  const speechLog = async (): Promise<SpeechLog> => JSON.parse((await suite.service.request('GET', '/__fake/tts')).body);
  const speechScript = (instances: Record<string, SpeechScript>) => suite.service.request('POST', '/__fake/tts', JSON.stringify({ instances }));
  const messageShown = (app: AppPage, text: string) => app.page.getByText(text).first().waitFor({ timeout: 20_000 });

  async function openBook(options: { prepare?: (page: Page) => Promise<void> } = {}): Promise<AppPage> {
    const app = await suite.start('/library', {
      prepare: async (page) => {
        await page.addInitScript({ content: AUDIO_LOG });
        await options.prepare?.(page);
      },
    });
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    await openReader(app, `ids=${hash}`);
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    return app;
  }

  async function play(app: AppPage): Promise<void> {
    await footer(app).getByTestId('tts-play').click();
  }

  test('the last batch of the book ends with the book-finished toast and the panel closed', async () => {
    const app = await openBook();
    await play(app);
    await messageShown(app, TEXTS.finished);
    expect(await ended(app.page)).toBe(SENTENCES.length);
    await footer(app).getByTestId('tts-open').waitFor();
    const spoken = (await speechLog()).instances.default!.requests.map((r) => r.text);
    expect(spoken.join(' ')).toContain('Charlie ends the book');
  });

  test('after the panel is closed mid-sentence, listening again reads with the same voice', async () => {
    const app = await openBook();
    await play(app);
    await expect.poll(async () => (await audio(app.page)).length, { timeout: 20_000 }).toBe(1);
    await footer(app).getByTestId('tts-close').click();
    await footer(app).getByTestId('tts-open').click();
    await messageShown(app, TEXTS.finished);
    expect(await app.page.getByText(TEXTS.serviceError).count()).toBe(0);
    const requests = (await speechLog()).instances.default!.requests;
    expect(requests.map((r) => r.voiceId)).toEqual(['engine-1001', 'engine-1001']);
  });

  test('read-aloud loads only after the first page; a listen press before it has loaded waits for it, then plays', async () => {
    type Seen = { __pdfListeningBus?: { record(name: string): unknown[] }; __firstPages?: unknown[] };
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let afterFirstPage: boolean | undefined;
    const app = await suite.start('/library', {
      prepare: async (page) => {
        await page.addInitScript({ content: AUDIO_LOG });
        await page.route('**/assets/ReadAloudPanel-*.js', async (route) => {
          afterFirstPage ??= await page.evaluate(() => ((window as Seen).__firstPages?.length ?? 0) > 0);
          await held;
          await route.fallback();
        });
      },
    });
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, stored, book);
    // The shelf fetches the reader's code when idle; its test hook then records the first pages.
    await app.page.waitForFunction(() => !!(window as Seen).__pdfListeningBus, null, { timeout: 20_000 });
    await app.page.evaluate(() => void ((window as Seen).__firstPages = (window as Seen).__pdfListeningBus!.record('reader-first-page-ready')));
    await openReader(app, `ids=${hash}`);
    await expect.poll(() => app.page.evaluate(() => (window as Seen).__firstPages!.length), { timeout: 15_000 }).toBe(1);
    await footer(app).getByTestId('tts-open').click();
    await expect.poll(() => footer(app).getByTestId('tts-open').getAttribute('data-state')).toBe('busy');
    await expect.poll(() => afterFirstPage, { timeout: 10_000 }).toBe(true);
    release();
    await expect.poll(() => footer(app).getByTestId('tts-play').getAttribute('data-state'), { timeout: 20_000 }).toBe('playing');
    await expect.poll(async () => (await audio(app.page)).length, { timeout: 20_000 }).toBeGreaterThan(0);
  });

  // What the service sends, what the reader then sees, and the texts the fake was asked for.
  test.each([
    {
      // The sentence already spoken is not asked for again.
      name: 'one error frame is answered by sending the rest of the batch again, and reading goes on to the end',
      script: { fault: { kind: 'error', afterSentences: 1, times: 1 } },
      shown: TEXTS.finished,
      texts: [SENTENCES.join(' '), SENTENCES.slice(1).join(' ')],
    },
    {
      name: 'a socket closed after a sentence resumes with the text not yet spoken',
      script: { fault: { kind: 'close', afterSentences: 1, times: 1 } },
      shown: TEXTS.finished,
      texts: [SENTENCES.join(' '), SENTENCES.slice(1).join(' ')],
    },
    {
      name: 'the third error frame of a batch ends reading with the service error',
      script: { fault: { kind: 'error', afterSentences: 0, times: 3 } },
      shown: TEXTS.serviceError,
      texts: [SENTENCES.join(' '), SENTENCES.join(' '), SENTENCES.join(' ')],
    },
  ] as const)('$name', async ({ script, shown, texts }) => {
    await speechScript({ default: script as SpeechScript });
    const app = await openBook();
    await play(app);
    await messageShown(app, shown);
    await footer(app).getByTestId('tts-open').waitFor();
    const other = shown === TEXTS.finished ? TEXTS.serviceError : TEXTS.finished;
    expect(await app.page.getByText(other).count()).toBe(0);
    expect((await speechLog()).instances.default!.requests.map((r) => String(r.text).trim())).toEqual(texts);
  });

  test('audio that stops coming ends reading after 32 s with "loading is taking too long"', async () => {
    await speechScript({ default: { droughtAfterSentences: 1 } });
    const app = await openBook({ prepare: (page) => page.clock.install() });
    await play(app);
    // The first sentence plays; the second never comes.
    await expect.poll(() => ended(app.page), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => footer(app).getByTestId('tts-play').getAttribute('data-state')).toBe('busy');
    const { clock } = app.page;
    await clock.pauseAt((await app.page.evaluate(() => Date.now())) + 10);
    const waitFor = async (seconds: number) => {
      for (let s = 0; s < seconds; s += 1) {
        await clock.fastForward(1000);
        // lets the page's promises and sockets answer between the seconds
        await new Promise((resolve) => setTimeout(resolve, 30));
      }
    };
    await waitFor(30);
    expect(await app.page.getByText(TEXTS.tooLong).count()).toBe(0);
    expect(await footer(app).getByTestId('tts-play').getAttribute('data-state')).toBe('busy');
    await waitFor(3);
    await messageShown(app, TEXTS.tooLong);
    await footer(app).getByTestId('tts-open').waitFor();
    expect(await ended(app.page)).toBe(1);
  });

  const spoken = (app: AppPage) => app.page.evaluate(() => (window as unknown as { stubSpoken: Array<{ text: string; voice: string | null }> }).stubSpoken);

  test.each([
    ['listed at once', 0],
    ['listed only 1.5 s after the first ask', 1500],
  ])('a voice list answering 500 leaves reading to the system voice, %s', async (_name, listedAfterMs) => {
    await suite.service.request('POST', '/__fake/voices/knobs', JSON.stringify({ catalogue: 'http-500' }));
    const app = await openBook({ prepare: async (page) => void (await page.addInitScript({ content: speechStub(listedAfterMs) })) });
    await play(app);
    await expect.poll(async () => (await spoken(app)).map((u) => u.text).join(' '), { timeout: 20_000 }).toContain('Charlie ends the book');
    expect(new Set((await spoken(app)).map((u) => u.voice))).toEqual(new Set(['Stub Voice']));
    expect((await spoken(app))[0]!.text).toContain('Alpha comes first');
    expect((await speechLog()).instances.default?.requests ?? []).toEqual([]);
    expect(await audio(app.page)).toEqual([]);
    expect(await app.page.locator('.ant-modal-confirm').count()).toBe(0);
  });

  test('with no system voice at all, Play says so in the interface language', async () => {
    await suite.service.request('POST', '/__fake/voices/knobs', JSON.stringify({ catalogue: 'http-500' }));
    const app = await openBook({ prepare: async (page) => void (await page.addInitScript({ content: speechStub(null) })) });
    await play(app);
    await messageShown(app, TEXTS.noSystemVoice);
    expect(await spoken(app)).toEqual([]);
    await footer(app).getByTestId('tts-play').waitFor();
  });

  test('with a multi-role plan chosen, batches go to the plan\'s speech instance as the service\'s SSML', async () => {
    // The service already holds the book's file, so enabling needs no upload.
    await suite.service.setScenario({ rules: [{ method: 'GET', path: '/api/bookshelves/books/brief', body: { code: 0, data: [{ bookId: stored.bookId, deletedFile: false }] } }] });
    const app = await openBook();
    await footer(app).getByTestId('tts-voice-button').click();
    const picker = app.page.getByTestId('tts-voice-popover');
    // The tab appears once the book is found eligible, and the tab row shifts
    // as it does: a click in that moment can land beside it.
    const multiRoleTab = picker.getByRole('tab', { name: 'Multi-role' });
    await expect.poll(async () => {
      await multiRoleTab.click();
      return multiRoleTab.getAttribute('aria-selected');
    }, { timeout: 20_000 }).toBe('true');
    await picker.getByTestId('multi-role-enable').click();
    // queued, processing, then ready with the smart plan chosen
    await picker.locator('[data-testid="multi-role-plan"][data-plan-id="smart-1"][aria-selected="true"]').waitFor({ timeout: 45_000 });
    await footer(app).getByTestId('tts-voice-button').click();
    await play(app);
    await expect.poll(() => ended(app.page), { timeout: 60_000 }).toBeGreaterThan(0);

    const log = (await speechLog()).instances;
    expect(log.default?.requests ?? []).toEqual([]);
    const { ssml } = JSON.parse((await suite.service.request('GET', '/__fake/multi-role')).body).data as { ssml: Array<{ text: string; planId: string }> };
    expect(ssml[0]).toMatchObject({ contentResourceId: `cr-${stored.bookId}`, planType: 'SMART', planId: 'smart-1', position: 0 });
    expect(ssml[0]!.text).toContain(SENTENCES[0]);
    const escaped = ssml[0]!.text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    expect(log['multi-role']!.requests[0]).toMatchObject({
      text: `<speak><voice name="mr_narrator">${escaped}</voice></speak>`,
      options: JSON.stringify({ ssml: true }),
    });
  }, 120_000);
});
