// Read-aloud playback in Chromium with web security on: the controller reads
// a fixture EPUB in vox-view with a service voice streamed by the fake speech
// server; sentences are highlighted in order and the word boundaries follow
// the sound, also at rate 1.5.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { bundleForPage } from '@/bench/frontend-db/bundle.ts';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { WORD_SECONDS, wordsOf } from '@/tools/fake-service/areas/speech/synthesis.ts';
import { epubArchive, navList, opf, xhtml } from '@/tools/fixtures/epub/package.ts';
import { launchChromium } from './support/browser.ts';
import { localhostUrl } from './support/app-page.ts';
import { AUDIO_LOG } from './support/audio-log.ts';
import { serveStatic, type StaticServer } from './support/static-server.ts';

const SPEECH_HOSTS = ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'];
const SENTENCES = ['Alpha comes first here.', 'Bravo follows it.', 'Alpha comes first here.', 'Charlie ends the page.'];

function fixtureBook(): Uint8Array {
  const body = `<p>${SENTENCES.slice(0, 2).join(' ')}</p>\n<p>${SENTENCES.slice(2).join(' ')}</p>`;
  const items = [
    { id: 'nav', href: 'nav.xhtml', type: 'application/xhtml+xml', properties: 'nav' },
    { id: 'c1', href: 'c1.xhtml', type: 'application/xhtml+xml' },
  ];
  const metadata = `    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000b001</dc:identifier>
    <dc:title>Listening Book</dc:title>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  return epubArchive([
    { name: 'OEBPS/c1.xhtml', data: xhtml('Listening', body) },
    { name: 'OEBPS/nav.xhtml', data: xhtml('Contents', `<nav epub:type="toc">\n${navList([{ label: 'Listening', href: 'c1.xhtml' }])}\n</nav>`) },
    { name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items, spine: [{ idref: 'c1' }] }) },
  ]);
}

interface PageState {
  highlights: Array<{ text: string; offset: number | null; section: number }>;
  drawn: Array<{ key: string; text: string }>;
  boundaries: Array<{ word: string; start: number; currentTime: number | null; sentence: string }>;
  controller: string;
}
type AudioEntry = { playingAt: number | null; endedAt: number | null; rate: number | null; duration: number | null };

let service: RunningFakeService;
let browser: Browser;
let page: Page;
let site: StaticServer;
let siteDir: string;

const call = (name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => (window as unknown as { playbackPage: Record<string, (...x: unknown[]) => unknown> }).playbackPage[n]!(...a), [name, args] as const);
const pageState = () => call('state') as Promise<PageState>;
const audio = () => page.evaluate(() => (window as unknown as { audioLog: { list(): AudioEntry[] } }).audioLog.list());

beforeAll(async () => {
  siteDir = mkdtempSync(join(tmpdir(), 'folivox-playback-page-'));
  writeFileSync(join(siteDir, 'index.html'), '<!doctype html><title>playback</title><body></body>');
  const entry = fileURLToPath(new URL('./playback/page.ts', import.meta.url));
  let bundle: string;
  [service, bundle, site] = await Promise.all([startFakeServiceProcess(), bundleForPage(entry, 'playbackPage', 'e2e'), serveStatic(siteDir)]);
  browser = await launchChromium({
    trustedSpki: [service.serverSpki],
    hostMap: { hosts: SPEECH_HOSTS, port: service.port },
    args: ['--autoplay-policy=no-user-gesture-required'],
  });
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.addInitScript({ content: AUDIO_LOG });
  await page.goto(localhostUrl(site.url));
  await page.addScriptTag({ content: bundle });
  await call('open', Buffer.from(fixtureBook()).toString('base64'));
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
});
beforeEach(async () => {
  await call('stop');
  await service.reset();
});

const spoken = (text: string) => text.replace(/\.$/, '');

async function readToTheEnd(rate: number): Promise<PageState & { played: AudioEntry[] }> {
  const before = (await audio()).length;
  await call('read', rate);
  if (process.env.PLAYBACK_DEBUG) {
    await new Promise((r) => setTimeout(r, 12000));
    console.log(JSON.stringify(await pageState(), null, 1), JSON.stringify((await audio()).slice(before), null, 1));
  }
  await expect.poll(async () => (await pageState()).highlights.length, { timeout: 30_000 }).toBeGreaterThanOrEqual(SENTENCES.length);
  await expect.poll(async () => (await audio()).slice(before).filter((a) => a.endedAt !== null).length, { timeout: 30_000 }).toBeGreaterThanOrEqual(SENTENCES.length);
  return { ...(await pageState()), played: (await audio()).slice(before) };
}

describe('read-aloud playback', () => {
  test('sentences play in order with the spoken one highlighted, a repeated one at its next occurrence', async () => {
    const state = await readToTheEnd(1);
    const read = state.highlights.slice(0, SENTENCES.length);
    expect(read.map((h) => h.text)).toEqual(SENTENCES.map(spoken));
    // The repeated sentence is found after the previous highlight, not at its first place.
    expect(read[2]!.offset).toBeGreaterThan(read[1]!.offset!);
    expect(read[0]!.offset).toBeLessThan(read[1]!.offset!);
    const sentenceDrawings = state.drawn.filter((d) => d.key === 'tts-highlight').map((d) => d.text);
    expect(sentenceDrawings.slice(0, SENTENCES.length)).toEqual(SENTENCES.map(spoken));
  });

  test.each([1, 1.5])('word boundaries follow the fake word times at rate %s', async (rate) => {
    const state = await readToTheEnd(rate);
    for (const entry of state.played.slice(0, SENTENCES.length)) {
      expect(entry.rate).toBe(rate);
      // The sound is played at the rate, not synthesised faster as well.
      expect(entry.duration!).toBeGreaterThan(0.5);
      expect((entry.endedAt! - entry.playingAt!) / 1000).toBeLessThan(entry.duration! / rate + 1);
    }
    const first = state.boundaries.filter((b) => b.sentence === SENTENCES[0]).slice(0, wordsOf(SENTENCES[0]!).length);
    expect(first.map((b) => b.word)).toEqual(wordsOf(SENTENCES[0]!));
    first.forEach((boundary, i) => {
      // Reported while the sound is within the word (with a frame of slack).
      expect(boundary.currentTime!).toBeGreaterThanOrEqual(i * WORD_SECONDS - 0.05);
      expect(boundary.currentTime!).toBeLessThan((i + 1) * WORD_SECONDS + 0.15);
    });
  });
});
