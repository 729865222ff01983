// The streaming speech client in Chromium with web security on: a loopback
// page on the test bundle's settings signs its token request with Web
// Crypto, the fake's gateway (answering CORS) verifies it, and the first
// sentence's WAV decodes to the length the fake spoke.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { bundleForPage } from '@/bench/frontend-db/bundle.ts';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { sentenceSamples, SAMPLE_RATE } from '@/tools/fake-service/areas/speech/index.ts';
import { launchChromium } from './support/browser.ts';
import { localhostUrl } from './support/app-page.ts';
import { serveStatic, type StaticServer } from './support/static-server.ts';

const SPEECH_HOSTS = ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'];

let service: RunningFakeService;
let browser: Browser;
let page: Page;
let site: StaticServer;
let siteDir: string;

type SpeechPage = {
  requestToken(): Promise<{ token?: string; name?: string; message?: string }>;
  firstSentence(text: string): Promise<{ text: string; seconds: number; sampleRate: number; url: string }>;
};

beforeAll(async () => {
  siteDir = mkdtempSync(join(tmpdir(), 'folivox-speech-page-'));
  writeFileSync(join(siteDir, 'index.html'), '<!doctype html><title>speech</title>');
  const entry = fileURLToPath(new URL('./speech/page.ts', import.meta.url));
  let bundle: string;
  [service, bundle, site] = await Promise.all([startFakeServiceProcess(), bundleForPage(entry, 'speechPage', 'e2e'), serveStatic(siteDir)]);
  browser = await launchChromium({ trustedSpki: [service.serverSpki], hostMap: { hosts: SPEECH_HOSTS, port: service.port } });
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(localhostUrl(site.url));
  await page.addScriptTag({ content: bundle });
});
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
});
beforeEach(() => service.reset());

const run = <K extends keyof SpeechPage>(name: K, ...args: Parameters<SpeechPage[K]>) =>
  page.evaluate(([n, a]) => (window as unknown as { speechPage: Record<string, (...x: unknown[]) => unknown> }).speechPage[n]!(...a), [name, args] as const) as ReturnType<SpeechPage[K]>;

async function tokenLog(): Promise<Array<{ path: string; ok: boolean; code: number }>> {
  return JSON.parse((await service.request('GET', '/__fake/tts')).body).tokenRequests;
}

describe('speech in the page', () => {
  test('a Web Crypto signature gets a token through CORS from the fake gateway', async () => {
    const answer = await run('requestToken');
    expect(answer.token).toMatch(/^speech-auth-v2 \S+$/);
    expect(await tokenLog()).toEqual([{ path: '/sys-audio-gateway/token/get', ok: true, code: 10000 }]);
  });

  test('without CORS on the token answer the page cannot read it and says so', async () => {
    await service.request('POST', '/__fake/tts', JSON.stringify({ tokenCors: false }));
    const answer = await run('requestToken');
    expect(answer.name).toBe('TTSAuthError');
    expect(answer.message).toMatch(/^TTS token request failed .*; wsUrl=wss:\/\/speech\.fake\.test\/wapi\/v1\/tts\/oneshot\/user\/tts$/);
  });

  test('the first sentence decodes to the duration the fake spoke', async () => {
    const text = 'Seven words are spoken here for you. Then more.';
    const first = await run('firstSentence', text);
    expect(first.text).toBe('Seven words are spoken here for you.');
    expect(first.url).toBe('wss://speech.fake.test/wapi/v1/tts/oneshot/user/tts');
    expect(first.seconds).toBeCloseTo(sentenceSamples(first.text) / SAMPLE_RATE, 3);
  });
});
