// PDF listening in Chromium with the fake shell and the fake service's
// parse, voice and speech routes: which windows are asked for, cancelling on
// close, the waiting indicator, the upload of a file the service lacks, and
// reading through the read-aloud panel with the highlight on the PDF page.
import { afterEach, describe, expect, test } from 'vitest';
import type { ConsoleMessage } from 'playwright-core';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { goTo, openReader, readStore, signIn } from './support/reader-session.ts';
import { md5, storeBook } from './reader/books.ts';
import { buildDocument } from '../../tools/fixtures/pdf/document.ts';

const PAGES = 9;
const pdf = buildDocument({ pages: Array.from({ length: PAGES }, (_, i) => ({ lines: [`Page ${i + 1}`, '', 'The harbour lies quiet under the morning fog.'] })) });
const hash = md5(pdf);
const ACCOUNT = 'acc-pdf';
// The test bundle's speech hosts (.env.e2e), answered by the fake's speech server.
const SPEECH_HOSTS = ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'];
const PARSE_ERROR = 'This page could not be parsed for listening';
// Tests that listen to whole paragraphs at the fake voice's pace.
const READING_TEST_MS = 90_000;

interface Task {
  taskId: string;
  startPage: number;
  endPage: number;
  cancelled: boolean;
}

interface Cursor {
  sectionIndex: number;
  textOffset: number;
}

type Bus = { __pdfListeningBus: { attached(): string[]; record(n: string): unknown[] }; __seen: Record<string, unknown[]> };
type PageDocs = { renderer: { getContents(): { doc: Document; index: number }[] } };

describe('PDF listening', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', hosts: SPEECH_HOSTS });
  // A page left open would keep talking to the fake during the next test.
  const opened: AppPage[] = [];
  const startApp = async (path: string) => {
    const app = await suite.start(path);
    opened.push(app);
    return app;
  };
  afterEach(async () => {
    await Promise.all(opened.splice(0).map((app) => app.close()));
  });

  const knobs = (value: Record<string, unknown>) => suite.service.request('POST', '/__fake/pdf-parses/knobs', JSON.stringify(value));
  const tasks = async () => (JSON.parse((await suite.service.request('GET', '/__fake/pdf-parses/tasks')).body) as { data: Task[] }).data;
  const paths = async () => (await suite.service.requests()).map((r) => `${r.method} ${r.path}`);
  const starts = async () =>
    (await suite.service.requests())
      .filter((r) => r.method === 'POST' && r.path === '/api/reading/pdf-parses')
      .map((r) => JSON.parse(r.body) as { bookId: string; pageRange: { startPage: number; endPage: number }; requestId: string; popoEnable: boolean });

  async function pdfReader(entry: Record<string, unknown> = {}, bytes = pdf): Promise<AppPage> {
    const app = await startApp('/library');
    await app.page.getByTestId('route-library').waitFor();
    const book = { hash: md5(bytes), title: 'Harbour Pages', format: 'PDF', bookId: 'pdf-9', ...entry } as { bookId: string; fileId?: string };
    await storeBook(app, book as never, bytes);
    // A guest's file is asked about on the service: it is kept there. Seeded after the book is stored, so
    // that no pull can put the service's copy (which has no file id) on the page's shelf in its place.
    if (book.fileId) await suite.service.seedSync({ books: [{ bookId: book.bookId, title: 'Harbour Pages', sourceFileMd5: md5(bytes), sourceFileType: 'pdf', sourceFileId: book.fileId }] } as never);
    await openReader(app, `ids=${book.bookId}`);
    await listeningAttached(app, book.bookId);
    return app;
  }

  const listeningAttached = (app: AppPage, bookKey = 'pdf-9') =>
    expect.poll(() => app.page.evaluate(() => (window as unknown as Bus).__pdfListeningBus.attached()), { timeout: 10_000 }).toContain(bookKey);

  const goToPage = (app: AppPage, index: number) => app.page.evaluate((i) => (document.querySelector('vox-view') as unknown as { goTo(t: unknown): Promise<unknown> }).goTo({ index: i }), index);

  /** Keeps every detail of these bus events from now on, with the time it came. */
  const record = (app: AppPage, names: string[]) =>
    app.page.evaluate((list) => {
      const w = window as unknown as Bus;
      w.__seen = Object.fromEntries(
        list.map((n) => {
          const seen = w.__pdfListeningBus.record(n);
          seen.push = (...items: unknown[]) => Array.prototype.push.apply(seen, items.map((d) => Object.assign(Object.create(null), d, { at: Date.now() })));
          return [n, seen];
        }),
      );
    }, names);
  const cursorsOf = (app: AppPage, name: string) =>
    app.page.evaluate((n) => ((window as unknown as Bus).__seen[n] as { pdfCursor?: Cursor }[]).map((d) => d.pdfCursor ?? null), name);
  const parseErrorTimes = (app: AppPage) =>
    app.page.evaluate((text) => ((window as unknown as Bus).__seen.globalMessage as { content?: unknown; at: number }[]).filter((d) => d.content === text).map((d) => d.at), PARSE_ERROR);

  // The view's page documents, wherever it keeps their frames.
  const pageTextCount = (app: AppPage) =>
    app.page.evaluate(() => (document.querySelector('vox-view') as unknown as PageDocs).renderer.getContents().reduce((n, c) => n + c.doc.querySelectorAll('.pdfParagraphBox').length, 0));
  /** Per paragraph box of one page: whether it is drawn as the one read; null while the page is not shown. */
  const boxesOn = (app: AppPage, page: number) =>
    app.page.evaluate((p) => {
      const shown = (document.querySelector('vox-view') as unknown as PageDocs).renderer.getContents().find((c) => c.index === p);
      return shown ? [...shown.doc.querySelectorAll('.pdfParagraphBox')].map((b) => b.classList.contains('pdfParagraphBoxActive')) : null;
    }, page);
  const clickParagraph = (app: AppPage, page: number, n: number) =>
    app.page.evaluate(
      ([p, i]) => {
        const shown = (document.querySelector('vox-view') as unknown as PageDocs).renderer.getContents().find((c) => c.index === p)!;
        (shown.doc.querySelectorAll('.pdfParagraphBox')[i] as HTMLElement).click();
      },
      [page, n] as const,
    );

  /**
   * A console line from now on. The wait starts before the step that causes
   * the line and is awaited after it, so its time covers that step too; until
   * then its failure is held for the await rather than reported as unhandled.
   */
  const consoleLine = (app: AppPage, test: (text: string) => boolean, timeout = 30_000) => {
    const line = app.page.waitForEvent('console', { predicate: (m: ConsoleMessage) => test(m.text()), timeout });
    line.catch(() => {});
    return line;
  };
  /** The listening has handled the relocation to `shown`: the page it asked for is asked or was settled already. */
  const handled = (app: AppPage, shown: number) => consoleLine(app, (t) => t.includes('shown page handled') && new RegExp(`shown: ${shown}\\b`).test(t));
  const parseFailed = (app: AppPage, code: string, timeout?: number) => consoleLine(app, (t) => t.includes('parse failed') && t.includes(code), timeout);

  const footer = (app: AppPage) => app.page.getByTestId('reader-footer');
  const panelOpen = (app: AppPage) => footer(app).getByTestId('tts-panel').waitFor({ timeout: 15_000 });

  test('opening page 7 of 9 asks for the window 6–8 once, with popo on; page 8 asks for nothing more', async () => {
    const app = await pdfReader({ fileId: 'file-9' });
    await expect.poll(async () => (await starts()).map((s) => s.pageRange)).toEqual([{ startPage: 0, endPage: 2 }]);
    await goToPage(app, 7);
    await expect.poll(async () => (await starts()).length, { timeout: 5000 }).toBe(2);
    const second = (await starts())[1]!;
    expect(second).toMatchObject({ bookId: 'pdf-9', pageRange: { startPage: 6, endPage: 8 }, popoEnable: true });
    expect(second.requestId).toMatch(/^[0-9a-f-]{36}$/);
    // the parsed pages reach the engine
    await expect.poll(() => pageTextCount(app), { timeout: 30_000 }).toBeGreaterThan(0);
    const eight = handled(app, 8);
    await goToPage(app, 8);
    await eight;
    expect((await starts()).map((s) => s.pageRange.startPage)).toEqual([0, 6]);
    const events = (await suite.service.requests()).filter((r) => r.path === '/api/reading/pdf-parses/events/pdf-9');
    expect(events).toHaveLength(1);
  });

  test('leaving the book cancels only the tasks that produced nothing', async () => {
    await knobs({ windows: { '3:5': 'none' } });
    const app = await pdfReader({ fileId: 'file-9' });
    await expect.poll(() => pageTextCount(app), { timeout: 30_000 }).toBeGreaterThan(0);
    await goToPage(app, 4);
    await expect.poll(async () => (await tasks()).length, { timeout: 5000 }).toBe(2);
    await goTo(app, '/library');
    await expect.poll(async () => (await tasks()).map((t) => [t.startPage, t.cancelled]), { timeout: 5000 }).toEqual([
      [0, false],
      [3, true],
    ]);
  });

  test('play on a page whose text comes after 7 s shows the parsing message from 5 s, then reads when the text arrives', async () => {
    await knobs({ resultDelayMs: 7000 });
    // Without a file id nothing is asked before play, which uploads the file first.
    const app = await pdfReader();
    await panelOpen(app);
    expect(await starts()).toEqual([]);
    await record(app, ['tts-highlight-sentence']);
    const started = Date.now();
    await footer(app).getByTestId('tts-play').click();
    const message = app.page.getByText('Parsing this page for listening...');
    await message.waitFor({ timeout: 9000 });
    const shownAfter = Date.now() - started;
    expect(shownAfter).toBeGreaterThanOrEqual(4500);
    expect(shownAfter).toBeLessThan(7000);
    await message.waitFor({ state: 'detached', timeout: 10_000 });
    expect(await pageTextCount(app)).toBeGreaterThan(0);
    await expect.poll(() => cursorsOf(app, 'tts-highlight-sentence'), { timeout: 15_000 }).toContainEqual({ sectionIndex: 0, textOffset: 0 });
  });

  test('a click on a parsed paragraph reads from there; the next window failing is said once', { timeout: READING_TEST_MS }, async () => {
    await knobs({ windows: { '3:5': '220040' } });
    const app = await pdfReader({ fileId: 'file-9' });
    await panelOpen(app);
    await goToPage(app, 2);
    await expect.poll(async () => (await boxesOn(app, 2))?.length ?? 0, { timeout: 10_000 }).toBe(3);
    await record(app, ['ws-tts-speak', 'tts-highlight-sentence', 'globalMessage']);
    // awaited once the run has read into page 3
    const failed = parseFailed(app, '220040', 60_000);
    await clickParagraph(app, 2, 2);

    // The run starts at the paragraph clicked, and its box is drawn as the one read.
    await expect.poll(() => cursorsOf(app, 'ws-tts-speak')).toEqual([{ sectionIndex: 2, textOffset: expect.any(Number) }]);
    const [clicked] = await cursorsOf(app, 'ws-tts-speak');
    expect(clicked!.textOffset).toBeGreaterThan(0);
    await expect.poll(async () => (await cursorsOf(app, 'tts-highlight-sentence'))[0], { timeout: 15_000 }).toEqual(clicked);
    await expect.poll(() => boxesOn(app, 2)).toEqual([false, false, true]);

    // Its text runs into page 3, whose window fails for good.
    await failed;
    await expect.poll(async () => (await parseErrorTimes(app)).length, { timeout: 10_000 }).toBeGreaterThan(0);
    const four = handled(app, 4);
    await goToPage(app, 4);
    await four;
    // At most once every 10 s, however often the reader moves meanwhile.
    const times = await parseErrorTimes(app);
    for (let i = 1; i < times.length; i++) expect(times[i]! - times[i - 1]!).toBeGreaterThanOrEqual(9_900);
    expect((await starts()).filter((s) => s.pageRange.startPage === 3)).toHaveLength(1);
  });

  test('a window answered 220036 is asked again with a new request id; one answered 220040 is not', async () => {
    await knobs({ windows: { '0:2': '220036', '3:5': '220040' } });
    const app = await pdfReader({ fileId: 'file-9' });
    const askedFor = async (page: number) => (await starts()).filter((s) => s.pageRange.startPage === page);
    await expect.poll(async () => (await askedFor(0)).length).toBeGreaterThan(0);
    const failed = parseFailed(app, '220040');
    await goToPage(app, 4);
    await expect.poll(async () => (await askedFor(3)).length, { timeout: 5000 }).toBe(1);
    await failed;
    await goToPage(app, 1);
    await expect.poll(async () => (await askedFor(0)).length, { timeout: 5000 }).toBeGreaterThan(1);
    for (const page of [3, 4]) {
      const settled = handled(app, page);
      await goToPage(app, page);
      await settled;
    }
    expect(await askedFor(3)).toHaveLength(1);
    const ids = (await askedFor(0)).map((s) => s.requestId);
    expect(new Set(ids).size).toBe(ids.length);
  });

  test('a signed-in book without a file id is uploaded before its pages are asked for, then read', async () => {
    await suite.service.seedSync({ books: [{ bookId: 'pdf-9', title: 'Harbour Pages', sourceFileMd5: hash, sourceFileType: 'pdf' }] } as never);
    const app = await startApp('/library');
    await app.page.getByTestId('route-library').waitFor();
    // The guest's shelf lists the service's copy, without its file, before the sign-in moves it over.
    await expect
      .poll(async () => (await readStore<{ value: { bookId?: string } }>(app, 'AppFileSystem', 'books')).some((b) => b.value.bookId === 'pdf-9'), { timeout: 15_000 })
      .toBe(true);
    await signIn(app, suite.service.baseUrl, ACCOUNT);
    await expect.poll(async () => (await readStore(app, ACCOUNT, 'books')).length, { timeout: 15_000 }).toBe(1);
    // Nothing of it is stored yet: the sign-in queues no upload that could only fail.
    expect((await readStore<{ operation: string }>(app, ACCOUNT, 'tasks')).map((t) => t.operation)).not.toContain('file.upload');
    await storeBook(app, { hash, title: 'Harbour Pages', format: 'PDF', bookId: 'pdf-9' }, pdf, ACCOUNT);
    await openReader(app, 'ids=pdf-9');
    await listeningAttached(app);
    await panelOpen(app);
    await record(app, ['tts-highlight-sentence']);
    await footer(app).getByTestId('tts-play').click();

    await expect.poll(async () => (await starts()).length, { timeout: 20_000 }).toBeGreaterThan(0);
    const log = await paths();
    const upload = log.findIndex((p) => p.includes('/api/files/uploads'));
    const bind = log.indexOf('POST /api/bookshelves/books/file');
    const start = log.indexOf('POST /api/reading/pdf-parses');
    expect(upload).toBeGreaterThanOrEqual(0);
    expect(bind).toBeGreaterThan(upload);
    expect(start).toBeGreaterThan(bind);
    await expect.poll(() => cursorsOf(app, 'tts-highlight-sentence'), { timeout: 15_000 }).toContainEqual({ sectionIndex: 0, textOffset: 0 });
  });

  test('a guest\'s file deleted on the service asks for no pages at opening, and is uploaded again before reading', async () => {
    const app = await startApp('/library');
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Harbour Pages', format: 'PDF', bookId: 'pdf-9', fileId: 'file-gone' } as never, pdf);
    // The service keeps the shelf entry, not its file (seeded after the book is stored, as above).
    await suite.service.seedSync({ books: [{ bookId: 'pdf-9', title: 'Harbour Pages', sourceFileMd5: hash, sourceFileType: 'pdf' }] } as never);
    await openReader(app, 'ids=pdf-9');
    await listeningAttached(app);
    await panelOpen(app);
    await expect.poll(async () => (await paths()).includes('GET /api/bookshelves/books/brief'), { timeout: 15_000 }).toBe(true);
    expect(await starts()).toEqual([]);

    await footer(app).getByTestId('tts-play').click();
    await expect.poll(async () => (await starts()).length, { timeout: 20_000 }).toBeGreaterThan(0);
    const log = await paths();
    const bind = log.indexOf('POST /api/bookshelves/books/file');
    expect(log.some((p) => p.includes('/api/files/uploads'))).toBe(true);
    expect(log.indexOf('POST /api/reading/pdf-parses')).toBeGreaterThan(bind);
    expect(bind).toBeGreaterThan(0);
  });

  test('a short PDF read aloud end to end: parsed pages, the service voice, the highlight on the page and the next page', { timeout: READING_TEST_MS }, async () => {
    const short = buildDocument({ pages: [1, 2, 3].map((n) => ({ lines: [`Page ${n}`, '', 'The harbour lies quiet under the morning fog.'] })) });
    const app = await pdfReader({ bookId: 'pdf-3', fileId: 'file-3' }, short);
    await panelOpen(app);
    expect(await footer(app).getByTestId('tts-play').getAttribute('data-state')).toBe('paused');
    await record(app, ['tts-highlight-sentence']);
    await app.page.evaluate(() => {
      const played: string[] = [];
      (window as unknown as { __played: string[] }).__played = played;
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        this.addEventListener('playing', () => played.push(this.currentSrc.slice(0, 22)), { once: true });
        return play.call(this);
      };
    });
    await footer(app).getByTestId('tts-play').click();

    // The first sentence: page 1's first paragraph, drawn there while its sound plays.
    await expect.poll(async () => (await cursorsOf(app, 'tts-highlight-sentence'))[0], { timeout: 45_000 }).toEqual({ sectionIndex: 0, textOffset: 0 });
    await expect.poll(() => boxesOn(app, 0), { timeout: 10_000 }).toEqual([true, false, false]);
    await expect.poll(() => app.page.evaluate(() => (window as unknown as { __played: string[] }).__played), { timeout: 10_000 }).toContain('data:audio/wav;base64,');
    expect(await starts()).toEqual([expect.objectContaining({ bookId: 'pdf-3', pageRange: { startPage: 0, endPage: 2 } })]);
    const log = await paths();
    expect(log.some((p) => p.startsWith('POST ') && p.endsWith('/token/get'))).toBe(true);
    expect(log.some((p) => p.startsWith('GET /wapi/v1/tts/'))).toBe(true);
    expect(await footer(app).getByTestId('tts-play').getAttribute('data-state')).toBe('playing');

    // Reading goes on to page 2, and the highlight with it.
    await expect.poll(async () => (await cursorsOf(app, 'tts-highlight-sentence')).some((c) => c?.sectionIndex === 1), { timeout: 30_000 }).toBe(true);
    await expect.poll(async () => (await boxesOn(app, 1))?.some(Boolean) ?? false, { timeout: 10_000 }).toBe(true);
    expect((await boxesOn(app, 0))?.some(Boolean) ?? false).toBe(false);
  });
});
