// Read-aloud in the reader with the real panel, in Chromium with the test
// bundle, the fake shell, the fake service and its speech server: the voice
// chosen on another device, the recent voices, the media session, listening
// time, the sentence under the pointer, and the service's clock.
import { describe, expect, test } from 'vitest';
import type { Frame } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite, type AppSuite } from './support/app-suite.ts';
import { openReader, readStore, shownCfi, signIn } from './support/reader-session.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-read' };
const ACCOUNT = 'acc-read';
// The test bundle's speech hosts (.env.e2e), answered by the fake's speech server.
const SPEECH_HOSTS = ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'];

const footer = (app: AppPage) => app.page.getByTestId('reader-footer');

async function contentFrame(app: AppPage): Promise<Frame> {
  await expect.poll(() => app.page.frames().some((f) => f.url().startsWith('blob:')), { timeout: 15_000 }).toBe(true);
  return app.page.frames().find((f) => f.url().startsWith('blob:'))!;
}

/** A settings entity of a profile database, as the sync leaves what it pulled. */
async function putSetting(app: AppPage, database: string, id: string, value: Record<string, unknown>): Promise<void> {
  await app.page.evaluate(
    ([db, key, entry]) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open(db);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction('settings', 'readwrite');
          tx.objectStore('settings').put({ id: key, value: entry, dirty: {}, deleted: false });
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [database, id, value] as const,
  );
}

async function openSignedIn(suite: AppSuite): Promise<AppPage> {
  const app = await suite.start('/library');
  await app.page.getByTestId('route-library').waitFor();
  await signIn(app, suite.service.baseUrl, ACCOUNT);
  await storeBook(app, stored, book, ACCOUNT);
  return app;
}

const speechRequests = async (suite: AppSuite): Promise<Record<string, unknown>[]> =>
  JSON.parse((await suite.service.request('GET', '/__fake/tts')).body).instances.default?.requests ?? [];

const playState = (app: AppPage) => footer(app).getByTestId('tts-play').getAttribute('data-state');

describe('read-aloud in the reader', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', hosts: SPEECH_HOSTS });

  test('the service\'s newer voice reads, the run reports it as recent, the media session names the book and listening time is kept apart', async () => {
    const app = await openSignedIn(suite);
    // Chosen on another device after anything chosen here ("Ben"; the picker alone would start with "Ava").
    await putSetting(app, ACCOUNT, `custom:${stored.bookId}:voice`, { key: 'voice', value: 'engine-1002', updatedAt: Date.now() });
    await openReader(app, `ids=${hash}`);
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    await expect.poll(() => footer(app).getByTestId('tts-voice-button').textContent(), { timeout: 15_000 }).toBe('Ben');
    expect(await app.page.evaluate(() => navigator.mediaSession.metadata)).toBeNull();

    await footer(app).getByTestId('tts-play').click();
    await expect.poll(() => playState(app), { timeout: 20_000 }).toBe('playing');
    expect(new Set((await speechRequests(suite)).map((r) => r.voiceId))).toEqual(new Set(['engine-1002']));
    const recent = async () =>
      (await suite.service.requests()).filter((r) => r.method === 'POST' && r.path === '/api/users/v2/voices/recent').map((r) => JSON.parse(r.body));
    await expect.poll(recent, { timeout: 10_000 }).toEqual([{ voices: [expect.objectContaining({ voiceId: '1002', voiceType: 'PUBLIC' })] }]);
    const session = () => app.page.evaluate(() => ({ title: navigator.mediaSession.metadata?.title ?? null, state: navigator.mediaSession.playbackState }));
    await expect.poll(session, { timeout: 10_000 }).toEqual({ title: 'Paged Book', state: 'playing' });

    await footer(app).getByTestId('tts-play').click();
    await expect.poll(() => playState(app), { timeout: 10_000 }).toBe('paused');
    await expect.poll(session, { timeout: 10_000 }).toEqual({ title: 'Paged Book', state: 'paused' });
    // Play closed the reading interval and pause the listening one, while the book stays open.
    const intervals = async () =>
      ((await readStore<{ id: string; value: { readingIntervals?: Record<string, { type: string }[]> } }>(app, ACCOUNT, 'settings'))
        .find((e) => e.id.startsWith('config:'))?.value.readingIntervals ?? {});
    const types = async () => Object.values(await intervals()).flat().map((i) => i.type);
    await expect.poll(async () => (await types()).at(-1), { timeout: 10_000 }).toBe('2');
    expect((await types()).filter((t) => t === '2')).toHaveLength(1);
  });

  test('while reading, the sentence under the pointer is highlighted and a click reads from it', async () => {
    const app = await openSignedIn(suite);
    await openReader(app, `ids=${hash}`);
    await footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });
    const frame = await contentFrame(app);
    await footer(app).getByTestId('tts-play').click();
    await expect.poll(() => playState(app), { timeout: 20_000 }).toBe('playing');

    // The last paragraph that starts on the page shown, far ahead of the voice.
    const starts = await frame.evaluate(() =>
      [...document.querySelectorAll('p[id^="c1p"]')].map((p) => {
        const range = document.createRange();
        range.setStart(p.firstChild!, 0);
        range.setEnd(p.firstChild!, 7);
        const box = range.getClientRects()[0]!;
        return { id: p.id, x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }),
    );
    const frameBox = (await (await frame.frameElement()).boundingBox())!;
    const viewBox = (await app.page.locator('vox-view').boundingBox())!;
    const visible = starts.filter(({ x, y }) => {
      const [px, py] = [frameBox.x + x, frameBox.y + y];
      return px > viewBox.x && px < viewBox.x + viewBox.width && py > viewBox.y && py < viewBox.y + viewBox.height;
    });
    const target = visible.at(-1)!;
    const n = Number(target.id.replace('c1p', ''));
    expect(n).toBeGreaterThan(0);
    await app.page.mouse.move(frameBox.x + target.x - 20, frameBox.y + target.y + 5);
    await app.page.mouse.move(frameBox.x + target.x, frameBox.y + target.y, { steps: 4 });
    const hovered = () => frame.evaluate(() => {
      const highlight = (CSS as unknown as { highlights: Map<string, Iterable<Range>> }).highlights.get('hover-highlight');
      return highlight ? [...highlight].map((r) => r.toString()) : [];
    });
    const sentence = `Chapter 1 paragraph ${n}: The quick brown fox jumps over the lazy dog near the quiet river bank.`;
    await expect.poll(hovered, { timeout: 10_000 }).toEqual([sentence]);
    expect(await frame.evaluate(() => document.documentElement.style.cursor)).toBe('pointer');

    await app.page.mouse.click(frameBox.x + target.x, frameBox.y + target.y);
    // A run from that sentence: its first request starts there.
    await expect
      .poll(async () => (await speechRequests(suite)).some((r) => JSON.stringify(r).includes(`"Chapter 1 paragraph ${n}:`)), { timeout: 20_000 })
      .toBe(true);
    await expect.poll(() => playState(app), { timeout: 20_000 }).toBe('playing');
  });

  test('progress times follow the service\'s clock, not a skewed local one', async () => {
    const DAY = 86_400_000;
    await suite.service.request('POST', '/__fake/sync/knobs', JSON.stringify({ clockOffsetMs: DAY }));
    const app = await openSignedIn(suite);
    const before = Date.now();
    await openReader(app, `ids=${hash}`);
    await expect.poll(async () => (await suite.service.requests()).some((r) => r.path === '/api/configs/timestamp'), { timeout: 15_000 }).toBe(true);
    const first = await shownCfi(app);
    await expect
      .poll(async () => {
        await app.page.keyboard.press('ArrowRight');
        return shownCfi(app);
      }, { timeout: 15_000 })
      .not.toBe(first);
    const progressTime = async () =>
      (await readStore<{ id: string; value: { updatedAt?: number } }>(app, ACCOUNT, 'settings')).find((e) => e.id.startsWith('config:'))?.value.updatedAt ?? 0;
    await expect.poll(progressTime, { timeout: 15_000 }).toBeGreaterThan(before + DAY - 60_000);
    expect(await progressTime()).toBeLessThan(Date.now() + DAY + 60_000);
  });
});
