// The voice picker in Chromium against the fake voice service: its tabs, a
// sample that plays and stops, a favourite kept on the service and removed
// again, and Chromium's empty list of system voices.
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, test } from 'vitest';
import { bundleForPage } from '@/bench/frontend-db/bundle.ts';
import { useAppSuite } from './support/app-suite.ts';

const suite = useAppSuite({ fakeService: true, bundle: 'e2e', args: ['--autoplay-policy=no-user-gesture-required'] });
let pickerScript: string;

beforeAll(async () => {
  // Vitest's NODE_ENV would give the page React's development JSX calls.
  const env = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  pickerScript = await bundleForPage(fileURLToPath(new URL('./voices/picker-page.tsx', import.meta.url)), 'pickerPage', 'e2e').finally(() => {
    process.env.NODE_ENV = env;
  });
}, 120_000);

async function openPicker(options: { accountId?: string } = {}): Promise<Page> {
  // A path the app does not route: the page stays blank for the picker alone.
  const app = await suite.start('/voice-picker-blank.txt');
  const { page } = app;
  await page.evaluate(() => (document.body.innerHTML = ''));
  await page.addScriptTag({ content: pickerScript });
  await page.evaluate((o) => (window as unknown as { pickerPage: { mount(o: unknown): Promise<void> } }).pickerPage.mount(o), options);
  await page.locator('[data-testid="voice-list-plaza"] [data-testid="voice-row"]').first().waitFor();
  return page;
}

const tab = (page: Page, name: string) => page.getByRole('tab', { name });
const rows = (page: Page, list: string) => page.locator(`[data-testid="voice-list-${list}"] [data-testid="voice-row"]`);

describe('the voice picker', () => {
  test('lists the catalogue with the book language first, without the hidden engine, and starts with its first voice', async () => {
    const page = await openPicker();
    await expect.poll(() => rows(page, 'plaza').evaluateAll((els) => els.map((e) => e.getAttribute('data-voice-id')))).toEqual(['1001', '1002']);
    await page.getByRole('combobox', { name: 'Language' }).click({ force: true });
    await page.locator('.ant-select-item-option[title="All languages"]').click();
    await expect.poll(() => rows(page, 'plaza').evaluateAll((els) => els.map((e) => e.getAttribute('data-voice-id')))).toEqual(['1001', '1002', '2001', '2002', 'x3001', '4001']);
    expect(await page.evaluate(() => window.pickerEvents.slice(0, 2))).toEqual([{ type: 'ready', voiceId: '1001' }, { type: 'standard' }]);
    expect(await page.locator('[data-testid="voice-row"][data-selected="true"]').getAttribute('data-voice-id')).toBe('1001');
    for (const [name, empty] of [['Recent', 'No recently used voices yet'], ['Favorites', 'No favorite voices yet']] as const) {
      await tab(page, name).click();
      await expect.poll(() => page.getByTestId('voice-empty').textContent()).toBe(empty);
    }
    expect(await page.getByRole('tab', { name: 'Multi-role' }).count()).toBe(0);
  });

  test('a sample plays with its ring and stops when pressed again', async () => {
    const page = await openPicker();
    const ben = rows(page, 'plaza').filter({ hasText: 'Ben' });
    await ben.getByTestId('voice-sample').click();
    await ben.getByTestId('voice-sample-ring').waitFor();
    await expect
      .poll(() => page.evaluate(() => window.playedMedia.some((a) => !a.paused && a.src.endsWith('/static/voices/sample/1002.wav') && a.currentTime > 0.2)), { timeout: 10_000 })
      .toBe(true);
    await ben.getByTestId('voice-sample').click();
    await ben.getByTestId('voice-sample-ring').waitFor({ state: 'detached' });
    expect(await page.evaluate(() => window.playedMedia.some((a) => !a.paused && a.src.includes('/static/voices/sample/')))).toBe(false);
  });

  test('a favourite goes to the service, shows in its tab and is removed after the confirmation', async () => {
    const page = await openPicker({ accountId: 'acct-1' });
    await rows(page, 'plaza').filter({ hasText: 'Ben' }).getByTestId('voice-favorite').click();
    await expect.poll(() => page.evaluate(() => window.pickerMessages.map((m) => m.content))).toContain('Added to favorites');
    await tab(page, 'Favorites').click();
    await expect.poll(() => rows(page, 'favorite').evaluateAll((els) => els.map((e) => e.getAttribute('data-voice-id')))).toEqual(['1002']);
    await rows(page, 'favorite').getByTestId('voice-favorite').click();
    await page.locator('.ant-modal-confirm-title', { hasText: 'Remove this voice from your favorites?' }).waitFor();
    await page.getByRole('button', { name: 'Confirm' }).click();
    await expect.poll(() => page.getByTestId('voice-empty').textContent()).toBe('No favorite voices yet');
    const log = (await suite.service.requests()).filter((r) => r.path.startsWith('/api/users/v2/voices/favorites') && r.method !== 'OPTIONS');
    expect(log.map((r) => `${r.method} ${r.path}`)).toEqual(expect.arrayContaining(['POST /api/users/v2/voices/favorites', 'DELETE /api/users/v2/voices/favorites/PUBLIC/1002']));
    expect(JSON.parse(log.find((r) => r.method === 'POST')!.body).voices).toEqual([{ voiceId: '1002', voiceType: 'PUBLIC', addedAt: expect.any(Number) }]);
  });

  test("Chromium's empty list of system voices gives the clear message, no spinner", async () => {
    const page = await openPicker();
    await tab(page, 'System Voices').click();
    await expect.poll(() => page.getByTestId('voice-empty').textContent()).toBe('No voices are available');
    expect(await page.getByTestId('voice-loading').count()).toBe(0);
  });
});

describe('a guest', () => {
  test("keeps favourites in the device's preferences, not on the service", async () => {
    const page = await openPicker();
    await rows(page, 'plaza').filter({ hasText: 'Ava' }).getByTestId('voice-favorite').click();
    await tab(page, 'Favorites').click();
    await expect.poll(() => rows(page, 'favorite').evaluateAll((els) => els.map((e) => e.getAttribute('data-voice-id')))).toEqual(['1001']);
    expect(await rows(page, 'favorite').getByTestId('voice-favorite').getAttribute('aria-pressed')).toBe('true');
    const calls = (await suite.service.requests()).filter((r) => r.path.startsWith('/api/users/v2/voices/') && r.method !== 'OPTIONS');
    expect(calls).toEqual([]);
  });
});
