// AI podcasts in Chromium with web security on, the fake shell and the fake
// service: creating from the assistant, the ready toast, and the player
// following generation, reconnecting and recovering segment addresses. The
// service answers covers on an outside host, and in one test segment audio
// too: the page asks none of them.
import { afterEach, describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { recordOutsideRequests } from './support/outside-requests.ts';
import { FAKE_OBJECT_STORAGE } from '../../tools/fake-service/areas/object-images.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);
const stored = { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-podcast' };
const EVENTS = '/api/reading/podcasts/events/';

const voice = (id: string, name: string, gender: string, lang = 'en-US') => ({ id, voiceId: id, name, lang, gender, voiceType: 'PUBLIC' });
const RULES = [
  { method: 'GET', path: '/api/configs', body: { code: 0, data: { multiRole: true, podcast: { enabled: true, supportedLanguages: ['en', 'zh'] } } } },
  { method: 'GET', path: '/api/users/v2/voices', body: { code: 0, data: [voice('v-host', 'Hostess', 'female'), voice('v-guest', 'Guest', 'male'), voice('v-other', 'Other', 'male'), voice('v-fr', 'Amélie', 'female', 'fr-FR'), voice('v-zh', 'Mei', 'female', 'zh-CN')] } },
  // The guest's book is already on the service.
  { method: 'GET', path: '/api/bookshelves/books/brief', body: { code: 0, data: [{ bookId: 'b-podcast', bookFile: 'file-1' }] } },
];

const finished = (segmentIndex: number, segments: number) => ({ event: 'GENERATION_FINISHED', data: { durationMs: segments * 600, latestSegmentIndex: segmentIndex } });

describe('AI podcasts', () => {
  // The test bundle: segment audio lives on its object storage host.
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', args: ['--autoplay-policy=no-user-gesture-required'] });

  async function seed(body: unknown): Promise<void> {
    const reply = await suite.service.request('POST', '/__fake/podcasts/seed', JSON.stringify(body));
    expect(reply.status).toBe(200);
  }

  const player = (app: AppPage) => app.page.getByTestId('podcast-player');
  const attr = (app: AppPage, name: string) => player(app).getAttribute(name, { timeout: 1000 }).catch(() => null);
  // Every test's pages close when it ends: a player left open would keep asking
  // the same podcast's details and be counted by the next test.
  const opened: AppPage[] = [];
  // Requests of the pages to hosts that are neither theirs nor the fake service's.
  const outsideOf: string[][] = [];
  afterEach(async () => {
    await Promise.all(opened.splice(0).map((app) => app.close().catch(() => {})));
    expect(outsideOf.splice(0).flat()).toEqual([]);
  });
  const start = async (path: string) => {
    const app = await suite.start(path);
    const asked = recordOutsideRequests(app.page);
    outsideOf.push(asked);
    opened.push(app);
    return app;
  };
  const requestsTo = async (prefix: string, method = 'GET') => (await suite.service.requests()).filter((r) => r.method === method && r.path.startsWith(prefix));

  /** A seeded playable podcast announced on the library page; its toast's Play opens the player. */
  async function playerFor(podcast: Record<string, unknown>): Promise<AppPage> {
    await suite.service.setScenario({ rules: RULES });
    await seed({ podcasts: [{ podcastId: 'pod-x', bookId: 'b-podcast', title: 'Seeded Podcast', active: true, statuses: [{ state: 'PLAYABLE_GENERATING' }], audioOrigin: FAKE_OBJECT_STORAGE, ...podcast }] });
    const app = await start('/library');
    await app.page.getByTestId('podcast-toast').waitFor({ timeout: 15_000 });
    await app.page.getByTestId('podcast-toast-action').click();
    await player(app).waitFor();
    return app;
  }

  test('the player plays segment 0 then 1, waits while generating, and goes on after SEGMENT_READY', async () => {
    const app = await playerFor({
      state: 'PLAYABLE_GENERATING',
      segmentCount: 3,
      knownSegments: 2,
      streams: [{ events: [{ event: 'SNAPSHOT', data: { state: 'PLAYABLE_GENERATING', latestSegmentIndex: 1 } }, { event: 'SEGMENT_READY', segment: 2, delayMs: 3000 }, finished(2, 3)], ending: 'hold' }],
    });
    const seen: string[] = [];
    await expect
      .poll(
        async () => {
          const state = `${await attr(app, 'data-segment')}:${await attr(app, 'data-state')}`;
          if (seen[seen.length - 1] !== state) seen.push(state);
          return state;
        },
        { timeout: 15_000, interval: 50 },
      )
      .toBe('2:ended');
    expect(seen).toEqual(expect.arrayContaining(['0:playing', '1:playing', '1:waiting', '2:playing']));
    expect(seen.indexOf('1:waiting')).toBeGreaterThan(seen.indexOf('1:playing'));
    expect(seen.indexOf('2:playing')).toBeGreaterThan(seen.indexOf('1:waiting'));
    const [stream] = await requestsTo(EVENTS);
    expect(stream!.query.afterSegmentIndex).toBe('1');
    expect(stream!.headers['x-app-name']).toBe('dorezoriz');
  });

  test('a three-second podcast reads as seconds, and the speed scale opens above the player and applies', async () => {
    const app = await playerFor({ state: 'SUCCESS', statuses: [{ state: 'SUCCESS' }], segmentCount: 2, segmentMs: 1500 });
    await expect.poll(() => player(app).getByTestId('podcast-length').textContent(), { timeout: 10_000 }).toBe('About 3 s');

    const trigger = player(app).getByTestId('tts-rate');
    expect(await trigger.textContent()).toBe('1.0x');
    // light text on the player's dark ground
    expect(await trigger.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(255, 255, 255)');
    await trigger.click();
    // a click reaches the scale's button only when nothing of the player covers it
    await app.page.getByTestId('tts-rate-plus').click({ timeout: 5_000 });
    // the label shows the player's own rate, so the change reached it
    await expect.poll(() => trigger.textContent()).toBe('1.1x');
  });

  test('a cut stream reconnects after the last segment it delivered', async () => {
    const app = await playerFor({
      state: 'PLAYABLE_GENERATING',
      segmentCount: 3,
      knownSegments: 2,
      segmentMs: 3000,
      streams: [
        { events: [{ event: 'SEGMENT_READY', segment: 2 }, { event: 'HEARTBEAT', delayMs: 300 }], ending: 'cut' },
        { events: [finished(2, 3)], ending: 'hold' },
      ],
    });
    await expect.poll(async () => (await requestsTo(EVENTS)).map((r) => r.query.afterSegmentIndex), { timeout: 10_000 }).toEqual(['1', '2']);
    expect(await attr(app, 'data-state')).not.toBe('stopped');
  });

  test('a once-failing address resumes after fresh details; a twice-failing one stops', async () => {
    const once = await playerFor({ segmentCount: 2, failOnceSegment: 1 });
    await expect.poll(() => attr(once, 'data-state'), { timeout: 15_000 }).toBe('ended');
    expect((await requestsTo('/api/reading/podcasts/pod-x')).length).toBe(2);
    await once.close();

    await suite.service.reset();
    const always = await playerFor({ segmentCount: 2, failAlwaysSegment: 1 });
    await expect.poll(() => attr(always, 'data-state'), { timeout: 15_000 }).toBe('stopped');
    expect(await attr(always, 'data-segment')).toBe('1');
    expect((await requestsTo('/api/reading/podcasts/pod-x')).length).toBe(2);
  });

  test('segment audio on an outside host is never asked: the player stops as for an address that does not load', async () => {
    const app = await playerFor({ segmentCount: 2, audioOrigin: 'https://tracker.invalid' });
    await expect.poll(() => attr(app, 'data-state'), { timeout: 15_000 }).toBe('stopped');
    // Refused once more after fresh details, as a failing address is.
    expect((await requestsTo('/api/reading/podcasts/pod-x')).length).toBe(2);
  });

  test('DELETED closes the player after a second and resets the progress', async () => {
    const app = await playerFor({ state: 'PLAYABLE_GENERATING', segmentCount: 2, segmentMs: 5000, streams: [{ events: [{ event: 'DELETED', delayMs: 1500 }], ending: 'hold' }] });
    await expect.poll(() => attr(app, 'data-segment'), { timeout: 10_000 }).toBe('0');
    // The page's clock stands still from here, so the close can be timed exactly.
    await app.page.clock.install();
    await app.page.clock.pauseAt(Date.now() + 50);
    await expect.poll(() => app.page.getByText('Podcast not found or has been deleted.').count(), { timeout: 10_000 }).toBeGreaterThan(0);
    await app.page.clock.runFor(900);
    expect(await player(app).count()).toBe(1);
    await app.page.clock.runFor(200);
    await expect.poll(() => player(app).count(), { timeout: 5_000 }).toBe(0);
    const progress = await app.page.evaluate(
      () =>
        new Promise<unknown>((resolve) => {
          const open = indexedDB.open('AppFileSystem');
          open.onsuccess = () => {
            const get = open.result.transaction('chatRecords').objectStore('chatRecords').get('__ai_podcast_playback_progress__');
            get.onsuccess = () => resolve(get.result?.content);
          };
        }),
    );
    expect(progress).toEqual([expect.objectContaining({ podcastId: 'pod-x', currentTimeMs: 0 })]);
  });

  async function openReader(value: typeof stored = stored, before?: (app: AppPage) => Promise<void>): Promise<AppPage> {
    await suite.service.setScenario({ rules: RULES });
    const app = await start('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, value, book);
    await before?.(app);
    await app.page.evaluate((href) => {
      history.pushState(null, '', href);
      dispatchEvent(new PopStateEvent('popstate'));
    }, `/reader?ids=${hash}`);
    await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, { timeout: 20_000 });
    return app;
  }

  async function readerWithPanel(value: typeof stored = stored, before?: (app: AppPage) => Promise<void>): Promise<AppPage> {
    const app = await openReader(value, before);
    await app.page.getByTestId('assistant-button').click();
    await app.page.getByTestId('assistant-panel').waitFor();
    return app;
  }

  const chatRecord = (app: AppPage) =>
    app.page.evaluate(
      () =>
        new Promise<{ podcast?: { status?: string } }[] | undefined>((resolve) => {
          const open = indexedDB.open('AppFileSystem');
          open.onsuccess = () => {
            const get = open.result.transaction('chatRecords').objectStore('chatRecords').get('b-podcast');
            get.onsuccess = () => resolve(get.result?.content);
          };
        }),
    );

  test('a podcast that finished while the program was closed shows Play in the chat, and the stored message follows', async () => {
    await seed({ podcasts: [{ podcastId: 'pod-done', bookId: 'b-podcast', title: 'Done Podcast', history: true }] });
    // The chat as the last session left it: the request and its card, still generating.
    const app = await readerWithPanel(stored, (page) =>
      page.page.evaluate(
        () =>
          new Promise<void>((resolve, reject) => {
            const open = indexedDB.open('AppFileSystem');
            open.onsuccess = () => {
              const tx = open.result.transaction('chatRecords', 'readwrite');
              const ids = { sessionId: 's-1', sequenceId: 'q-1' };
              const podcast = { localId: 'L-1', podcastId: 'pod-done', bookId: 'b-podcast', title: 'Done Podcast', status: 'pending', state: 'GENERATING', progress: 0, playable: false };
              tx.objectStore('chatRecords').put({
                bookId: 'b-podcast',
                content: [
                  { role: 'user', localId: 'L-1', content: 'Generate podcast', ...ids, reference: null, referenceExtends: null },
                  { role: 'assistant', content: '', ...ids, podcastLocalId: 'L-1', podcast },
                ],
              });
              tx.oncomplete = () => (open.result.close(), resolve());
              tx.onerror = () => reject(tx.error);
            };
          }),
      ),
    );
    const card = app.page.getByTestId('podcast-card');
    await expect.poll(() => card.getByTestId('podcast-card-play').textContent({ timeout: 1000 }).catch(() => null), { timeout: 15_000 }).toBe('Play');
    expect(await card.getAttribute('data-status')).toBe('success');
    await expect.poll(async () => (await chatRecord(app))?.[1]?.podcast?.status, { timeout: 10_000 }).toBe('success');
    expect((await requestsTo('/api/reading/podcasts/history')).length).toBeGreaterThan(0);
  });

  test('a book known to the service by a plain id has no header bar: no podcast entry, no Creation Center', async () => {
    const app = await readerWithPanel({ ...stored, bookId: '12345' });
    await app.page.getByTestId('assistant-input').waitFor();
    expect(await app.page.getByTestId('assistant-header-bar').count()).toBe(0);
    expect(await app.page.getByTestId('podcast-entry').count()).toBe(0);
    expect(await app.page.getByTestId('podcast-creation-center').count()).toBe(0);
  });

  test('the toasts sit below the reader header while it shows, and move up once it hides', async () => {
    await seed({ podcasts: [{ podcastId: 'pod-t', bookId: 'b-podcast', title: 'Toast Podcast', active: true, statuses: [{ state: 'PLAYABLE_GENERATING' }] }] });
    const app = await openReader();
    const toast = app.page.getByTestId('podcast-toast');
    await toast.waitFor({ timeout: 15_000 });
    const top = async () => Math.round((await toast.boundingBox())?.y ?? -1);
    // The header shows when the book opens and hides by itself a few seconds later.
    expect(await top()).toBe(68);
    await expect.poll(top, { timeout: 15_000 }).toBe(16);
  });

  test('the dialog sends the chosen voices and language; the podcast is announced once', async () => {
    await seed({ next: { statuses: [{ state: 'PLAYABLE_GENERATING', coverUrl: '' }], title: 'Made Podcast', audioOrigin: FAKE_OBJECT_STORAGE } });
    const app = await readerWithPanel();
    await app.page.getByTestId('podcast-entry').click({ timeout: 20_000 });
    const dialog = app.page.getByTestId('podcast-dialog-body');
    await dialog.waitFor();
    expect(await dialog.getByTestId('podcast-voice-host').getAttribute('data-voice-id')).toBe('v-host');
    expect(await dialog.getByTestId('podcast-voice-guest').getAttribute('data-voice-id')).toBe('v-guest');
    // The guest's voice comes from the picker, titled after the role.
    await dialog.getByTestId('podcast-voice-guest').click();
    const picker = app.page.getByTestId('podcast-voice-picker-body');
    await picker.waitFor();
    expect(await app.page.locator('.ant-modal-title, [class$="-modal-title"]').filter({ hasText: /^Guest$/ }).count()).toBe(1);
    expect(await picker.getByRole('tab').allTextContents()).toEqual(['Voice Plaza', 'Recent', 'Favorites', 'My Voices']);
    const plaza = picker.getByTestId('podcast-voice-list-plaza');
    expect(await plaza.locator('[data-selected=true]').getAttribute('data-voice-id')).toBe('v-guest');
    await plaza.locator('[data-voice-id=v-other]').click();
    await picker.waitFor({ state: 'detached' });
    expect(await dialog.getByTestId('podcast-voice-guest').getAttribute('data-voice-id')).toBe('v-other');
    const language = dialog.getByTestId('podcast-language').locator('option');
    expect(await language.evaluateAll((o) => o.map((e) => (e as HTMLOptionElement).value))).toEqual(['en', 'zh', 'fr']);
    expect(await language.allTextContents()).toEqual(['English', 'Chinese', 'French']);
    await dialog.getByTestId('podcast-language').selectOption('fr');
    await dialog.getByTestId('podcast-instruction').fill(`  ${'😀'.repeat(510)}`);
    expect(await dialog.getByTestId('podcast-instruction-count').textContent()).toBe('500/500');
    await dialog.getByTestId('podcast-generate').click();

    await expect.poll(async () => (await requestsTo('/api/reading/podcasts', 'POST')).filter((r) => r.path === '/api/reading/podcasts').length, { timeout: 10_000 }).toBe(1);
    const [create] = (await requestsTo('/api/reading/podcasts', 'POST')).filter((r) => r.path === '/api/reading/podcasts');
    const body = JSON.parse(create!.body);
    expect(body).toMatchObject({
      bookId: 'b-podcast',
      mode: 'DIALOGUE',
      languageCode: 'fr-FR',
      roleVoices: [
        { role: 'HOST', voiceId: 'v-host', voiceType: 'PUBLIC' },
        { role: 'GUEST', voiceId: 'v-other', voiceType: 'PUBLIC' },
      ],
    });
    expect(Array.from(body.prompt as string)).toHaveLength(498);
    await app.page.getByTestId('podcast-toast').waitFor({ timeout: 15_000 });
    expect(await app.page.getByTestId('podcast-toast-title').textContent()).toBe('Your podcast is ready');
    expect(await app.page.getByTestId('podcast-toast-title').locator('svg[data-icon="celebrate"]').count()).toBe(1);
    // Still being made: the header's assistant button carries its thin bar.
    await app.page.getByTestId('assistant-podcast-progress').waitFor({ timeout: 10_000 });
    // Later polls and a sync on focus announce nothing new.
    await app.page.evaluate(() => dispatchEvent(new Event('focus')));
    await new Promise((r) => setTimeout(r, 3500));
    expect(await app.page.getByTestId('podcast-toast').count()).toBe(1);
    expect(await app.page.getByTestId('podcast-card').count()).toBe(1);
  });

  test('a Creation Center delete sends DELETE and empties the list', async () => {
    await seed({ podcasts: [{ podcastId: 'pod-h', bookId: 'b-podcast', title: 'Old Podcast', history: true, audioOrigin: FAKE_OBJECT_STORAGE }] });
    const app = await readerWithPanel();
    await app.page.getByTestId('podcast-creation-center').click({ timeout: 20_000 });
    await app.page.getByTestId('podcast-history-item').waitFor({ timeout: 10_000 });
    await app.page.getByTestId('podcast-history-menu').click();
    await app.page.getByTestId('podcast-delete').click();
    await app.page.getByTestId('podcast-delete-confirm').click();
    await app.page.getByTestId('podcast-empty').waitFor({ timeout: 10_000 });
    expect((await requestsTo('/api/reading/podcasts/pod-h', 'DELETE')).length).toBe(1);
    expect(await app.page.getByTestId('podcast-empty').textContent()).toBe('No podcasts yet');
  });
});
