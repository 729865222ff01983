// Multi-role reading in Chromium with web security on: the picker's tab on
// the test bundle's settings against the fake service (CORS answered), from
// enabling through the parse to plans, a composed custom plan avatar,
// deleting the selected plan, and the per-batch SSML requests.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { build } from 'vite';
import { startFakeServiceProcess, type RunningFakeService } from '@/tools/fake-service/harness.ts';
import { launchChromium } from './support/browser.ts';
import { localhostUrl } from './support/app-page.ts';
import { serveStatic, type StaticServer } from './support/static-server.ts';

const API_HOST = 'api.fake.test';
const HOSTS = [API_HOST, 'speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test', 'static.fake.test'];

let service: RunningFakeService;
let browser: Browser;
let site: StaticServer;
let siteDir: string;
let bundle: string;
let page: Page;

type Log = { enables: Array<Record<string, unknown>>; selections: Array<Record<string, unknown>>; ssml: Array<Record<string, unknown>>; deletes: unknown[] };
const fakeLog = async (): Promise<Log> => JSON.parse((await service.request('GET', '/__fake/multi-role')).body).data;
const script = (value: unknown) => service.request('POST', '/__fake/multi-role', JSON.stringify(value));
const root = fileURLToPath(new URL('../..', import.meta.url));

/** The page entry on the test bundle's settings, as one script; React components need the production JSX runtime. */
async function bundlePage(entry: string): Promise<string> {
  const output = await build({
    root,
    mode: 'e2e',
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': root } },
    define: { 'process.env.NODE_ENV': '"production"' },
    esbuild: { jsx: 'automatic', jsxDev: false },
    build: { write: false, minify: true, lib: { entry, formats: ['iife'], name: 'multiRolePage' } },
  });
  const chunks = (Array.isArray(output) ? output[0] : output) as { output: Array<{ type: string; code?: string }> };
  return chunks.output.find((o) => o.type === 'chunk')!.code!;
}

const call = <T>(name: string, ...args: unknown[]) =>
  page.evaluate(([n, a]) => (window as unknown as { multiRolePage: Record<string, (...x: unknown[]) => unknown> }).multiRolePage[n as string]!(...(a as unknown[])), [name, args] as const) as Promise<T>;

beforeAll(async () => {
  siteDir = mkdtempSync(join(tmpdir(), 'folivox-multi-role-'));
  writeFileSync(join(siteDir, 'index.html'), '<!doctype html><title>multi-role</title>');
  const entry = fileURLToPath(new URL('./multi-role/page.tsx', import.meta.url));
  [service, bundle, site] = await Promise.all([startFakeServiceProcess(), bundlePage(entry), serveStatic(siteDir)]);
  browser = await launchChromium({ trustedSpki: [service.serverSpki], hostMap: { hosts: HOSTS, port: service.port }, args: ['--autoplay-policy=no-user-gesture-required'] });
}, 180_000);
afterAll(async () => {
  await browser?.close();
  await service?.stop();
  await site?.close();
  if (siteDir) rmSync(siteDir, { recursive: true, force: true });
});
beforeEach(async () => {
  await service.reset();
  // The service already holds the book's file, so enabling needs no upload.
  await service.setScenario({ rules: [{ method: 'GET', path: '/api/bookshelves/books/brief', body: { code: 0, data: [{ bookId: 'b-mr', deletedFile: false }] } }] });
  await page?.close();
  page = await browser.newPage();
  page.on('pageerror', (error) => console.error('page error:', error.message));
  await page.goto(localhostUrl(site.url));
  await page.addScriptTag({ content: bundle });
  const config = await call<{ wsTtsHost: string; enabled: boolean }>('setup', `https://${API_HOST}`);
  expect(config).toEqual({ enabled: true, wsTtsHost: `wss://${API_HOST}/ep/multi-role/wapi/v1/tts/oneshot/user/tts` });
});

const tab = () => page.getByTestId('multi-role-tab');
const plan = (id: string) => page.locator(`[data-testid="multi-role-plan"][data-plan-id="${id}"]`);

async function enableToSuccess(): Promise<void> {
  await call('mount');
  await page.getByTestId('multi-role-enable').click();
  await expect.poll(() => tab().getAttribute('data-status'), { timeout: 10_000 }).toBe('PROCESSING');
  await expect.poll(() => page.getByTestId('multi-role-progress').count()).toBe(1);
  await expect.poll(() => page.getByTestId('multi-role-diy').locator('svg').count()).toBe(1);
  await expect.poll(() => tab().getAttribute('data-status'), { timeout: 10_000 }).toBe('SUCCESS');
  await plan('smart-1').waitFor();
}

describe('multi-role reading', () => {
  test('enabling walks QUEUED → PROCESSING → SUCCESS (answered in lower case) and lists the smart plan as selected', async () => {
    await script({ lowerCase: true });
    await enableToSuccess();
    const { enables } = await fakeLog();
    expect(enables).toEqual([{ bookId: 'b-mr', lang: 'zh', position: 'epubcfi(/6/4!/4/2/1:0)' }]);
    expect(await plan('smart-1').getAttribute('aria-selected')).toBe('true');
    expect(await plan('smart-1').getByTestId('multi-role-plan-avatar').getAttribute('src')).toMatch(/^\/multiRole-avatar-(cn|en)\.png$/);
  });

  test('a saved custom plan shows its voices composed, is selected, and deleting it selects what the service answers', async () => {
    await enableToSuccess();
    await page.getByTestId('multi-role-create').click();
    await page.getByTestId('multi-role-editor').waitFor();
    for (const [character, voice] of [['c-hero', 'mr_hero'], ['c-heroine', 'mr_heroine']] as const) {
      const row = page.locator(`[data-testid="multi-role-role"][data-character="${character}"]`);
      await row.getByTestId('multi-role-role-voice').click();
      expect(await row.locator('[data-testid="multi-role-voice-option"]').count()).toBe(2);
      await row.locator(`[data-voice="${voice}"]`).click();
    }
    await page.getByTestId('multi-role-save').click();
    const custom = plan('custom-1');
    await expect.poll(() => custom.getAttribute('aria-selected'), { timeout: 10_000 }).toBe('true');
    const avatar = custom.getByTestId('multi-role-plan-avatar');
    await expect.poll(() => avatar.getAttribute('data-composed'), { timeout: 10_000 }).toBe('yes');
    const [left, right, corner] = await call<number[][]>('halves', await avatar.getAttribute('src'));
    expect(left!.slice(0, 3)).toEqual([40, 180, 60]);
    expect(right!.slice(0, 3)).toEqual([40, 80, 220]);
    expect(corner![3]).toBe(0);
    expect((await fakeLog()).selections.at(-1)).toMatchObject({ selectedType: 'CUSTOM', selectedId: 'custom-1' });
    // The plan's sample was spoken as escaped SSML on the multi-role speech instance.
    const speechRequests = async () => JSON.parse((await service.request('GET', '/__fake/tts')).body).instances['multi-role']?.requests ?? [];
    await expect.poll(async () => (await speechRequests()).length, { timeout: 10_000 }).toBeGreaterThan(0);
    expect((await speechRequests())[0]).toMatchObject({
      voiceId: 'mr_hero',
      text: '<speak><voice name="mr_hero">Sample line of c-hero.</voice><voice name="mr_heroine">Sample line of c-heroine.</voice></speak>',
      options: JSON.stringify({ ssml: true }),
    });

    await custom.getByTestId('multi-role-plan-delete').click();
    await page.getByTestId('multi-role-delete-confirm').click();
    await expect.poll(() => plan('custom-1').count()).toBe(0);
    await expect.poll(() => plan('smart-1').getAttribute('aria-selected')).toBe('true');
    expect((await call<Array<{ planId: string }>>('chosenPlans')).map((c) => c.planId)).toContain('custom-1');
  });

  test('per-batch SSML: positions run on from the saved mark, and an empty answer sends the escaped text in <speak>', async () => {
    await enableToSuccess();
    const texts = ['第一批。', '第二批文字。', '第三批'];
    const answers = await call<string[]>('transform', texts, { planType: 'SMART', planId: 'smart-1' });
    expect(answers[0]).toBe('<speak><voice name="mr_narrator">第一批。</voice></speak>');
    const { ssml } = await fakeLog();
    expect(ssml.map((s) => s.position)).toEqual([40, 44, 50]);
    expect(ssml[2]).toMatchObject({ contentResourceId: 'cr-b-mr', lang: 'zh', planType: 'SMART', planId: 'smart-1', text: '第三批' });

    await script({ ssml: 'empty' });
    expect(await call<string[]>('transform', ['He said "<hi>" & left'], { planType: 'SMART', planId: 'smart-1' })).toEqual(['<speak>He said &quot;&lt;hi&gt;&quot; &amp; left</speak>']);
  });

  test('a cached ready status skips the status request when the tab opens again; a single voice clears the selection', async () => {
    await enableToSuccess();
    const statusCalls = async () => (await service.requests()).filter((r) => r.path === '/api/multi-role/books/status').length;
    const before = await statusCalls();
    await call('mount');
    await plan('smart-1').waitFor();
    expect(await plan('smart-1').getAttribute('aria-selected')).toBe('true');
    expect(await statusCalls()).toBe(before);

    expect(await call('chooseSingleVoice')).toEqual({ readingEnabled: false, selected: { selectedType: 'NONE', selectedId: '' } });
    expect((await fakeLog()).selections.at(-1)).toEqual({ contentResourceId: 'cr-b-mr', selectedType: 'NONE', selectedId: '' });
  });

  test('an avatar without CORS marks the composition failed, and the fallback is shown', async () => {
    const { url, cached } = await call<{ url: string | null; cached: string[] }>('avatarWithoutCors', `https://${API_HOST}`);
    expect(url).toBeNull();
    expect(cached).toEqual(['__failed__']);
  });
});
