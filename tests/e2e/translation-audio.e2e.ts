// A word's pronunciation and another player share the page's audio output, in
// Chromium with real audio elements playing the fake service's WAV files.
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { bundleForPage } from '@/bench/frontend-db/bundle.ts';
import { useAppSuite } from './support/app-suite.ts';

const suite = useAppSuite({ fakeService: true, args: ['--autoplay-policy=no-user-gesture-required'] });
let pageScript: string;

beforeAll(async () => {
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  pageScript = await bundleForPage(fileURLToPath(new URL('./translation/audio-page.ts', import.meta.url)), 'audioPage').finally(() => {
    process.env.NODE_ENV = env;
  });
}, 120_000);

type AudioPage = { mount(): void; playSample(url: string): void; pronounce(url: string): Promise<void> };

const playing = (page: Page, part: string) =>
  page.evaluate((p) => window.playedMedia.some((a) => a.src.includes(p) && !a.paused && a.currentTime > 0), part);

describe('the audio output', () => {
  test('a pronunciation pauses a sample that is playing and then plays itself', async () => {
    const { page } = await suite.start('/translation-audio-blank.txt');
    await page.evaluate(() => (document.body.innerHTML = ''));
    await page.addScriptTag({ content: pageScript });
    await page.evaluate(() => (window as unknown as { audioPage: AudioPage }).audioPage.mount());
    const base = suite.service.baseUrl;

    await page.evaluate((url) => (window as unknown as { audioPage: AudioPage }).audioPage.playSample(url), `${base}/static/voices/sample/1002.wav`);
    await expect.poll(() => playing(page, '/static/voices/sample/'), { timeout: 10_000 }).toBe(true);
    await page.evaluate((url) => (window as unknown as { audioPage: AudioPage }).audioPage.pronounce(url), `${base}/static/translation/voice.wav`);
    expect(await playing(page, '/static/voices/sample/')).toBe(false);
    await expect.poll(() => playing(page, '/static/translation/voice.wav'), { timeout: 10_000 }).toBe(true);
  });
});
