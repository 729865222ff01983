import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { mutants } from '../../../tools/fixtures/mutate.ts';
import { CJK_TEXT, PDF_PASSWORD, TEXT_PDF_XMP_TITLE } from '../../../tools/fixtures/pdf/index.ts';
import { DEEP_OUTLINE_LEVELS } from '../../../tools/fixtures/pdf/deep-outline.ts';
import type { EngineHarness } from './server.ts';
import { fakeWorker, usePdfHarness, WORKER_PATH } from './pdf-support.ts';

const workerRequests = (h: EngineHarness) =>
  h.requests.map((r) => new URL(r.url()).pathname).filter((path) => /worker/.test(path));

/** What a rendered page document holds: its layers in order, text and ink. */
function pageSummary(h: EngineHarness, index: number, scale = 1) {
  return h.page.evaluate(
    async ([index, scale]) => {
      const doc = await window.pdfHarness.show(index, scale);
      const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
      return {
        layers: [...doc.body.children].map((el) => el.id || el.className),
        text: doc.querySelector('.textLayer')!.textContent,
        endOfContent: doc.querySelectorAll('.textLayer > .endOfContent').length,
        spans: doc.querySelectorAll('.textLayer span').length,
        links: [...doc.querySelectorAll('.annotationLayer a')].map((a) => a.getAttribute('href')),
        ink: window.pdfHarness.ink(canvas),
        canvasWidth: canvas.width,
        policyFirst: doc.head.firstElementChild?.getAttribute('http-equiv'),
      };
    },
    [index, scale] as const,
  );
}

describe('the PDF adapter in Chromium', () => {
  const { shared: open } = usePdfHarness();

  test('XMP metadata wins and an outline item resolves to its page; the worker comes from the vendor path', async () => {
    const h = await open();
    const summary = await h.page.evaluate(() => window.pdfHarness.open('text.pdf'));
    expect(summary.metadata.title).toBe(TEXT_PDF_XMP_TITLE);
    expect(summary.toc.map((item) => item.label)).toEqual(['Chapter 1', 'Chapter 3']);
    const pages = await h.page.evaluate(async () => {
      const { book } = window.pdfHarness;
      const [chapter1, chapter3] = book!.toc;
      return [await book!.resolveHref(chapter1!.subitems![0]!.href), await book!.resolveHref(chapter3!.href)];
    });
    expect(pages).toEqual([{ index: 1 }, { index: 2 }]);
    expect(new Set(workerRequests(h))).toEqual(new Set([WORKER_PATH]));
    expect(fakeWorker(h)).toBe(false);
  });

  test('a cancelled password request fails with PDF_PASSWORD_CANCELLED; a wrong then right password opens', async () => {
    const h = await open();
    const cancelled = await h.page.evaluate(() => window.pdfHarness.open('password.pdf', [null]).then(() => 'opened', (e: Error) => e.message));
    expect(cancelled).toBe('PDF_PASSWORD_CANCELLED');

    const opened = await h.page.evaluate((password) => window.pdfHarness.open('password.pdf', ['wrong', password]), PDF_PASSWORD);
    expect(opened.sections).toBe(1);
    expect(await h.page.evaluate(() => window.pdfHarness.reasons)).toEqual([1, 2]);
    expect((await pageSummary(h, 0)).text).toContain('Locked page');
  });

  test('a page document has its four layers, selectable text, links and drawn standard-font text', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.open('text.pdf'));
    const page = await pageSummary(h, 0);
    expect(page.policyFirst).toBe('Content-Security-Policy');
    expect(page.layers).toEqual(['canvas', 'textLayer', 'pdfParagraphLayer', 'annotationLayer']);
    expect(page.text).toContain('Chapter 1');
    expect(page.endOfContent).toBe(1);
    expect(page.links).toEqual(expect.arrayContaining(['https://example.com/harbour']));
    expect(page.ink).toBeGreaterThan(500);

    // The text can be selected like page text.
    const selected = await h.page.evaluate(() => {
      const doc = window.pdfHarness.shown.frame!.contentDocument!;
      const range = doc.createRange();
      range.selectNodeContents(doc.querySelector('.textLayer')!);
      doc.getSelection()!.addRange(range);
      return doc.getSelection()!.toString();
    });
    expect(selected).toContain('Chapter 1');
  });

  // The library's worker cannot hand such an outline over and never answers.
  test(`a PDF with a ${DEEP_OUTLINE_LEVELS}-deep outline opens without a table of contents`, async () => {
    const h = await open();
    const errors = h.errors.length;
    const summary = await h.page.evaluate(() => window.pdfHarness.open('deep-outline.pdf'));
    expect(summary).toMatchObject({ toc: [], sections: 2, metadata: { title: 'Deep Outline' } });
    expect((await pageSummary(h, 0)).text).toContain('Deep outline');
    // The library's worker reports its own failed hand-over; nothing else may fail.
    expect(h.errors.slice(errors).filter((e) => !/DedicatedWorkerGlobalScope/.test(e))).toEqual([]);
  });

  test('the CJK page is drawn through its predefined character map', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.open('cjk.pdf'));
    const page = await pageSummary(h, 0);
    expect(page.text!.replace(/\s/g, '')).toContain(CJK_TEXT);
    expect(page.ink).toBeGreaterThan(200);
    expect(h.requests.some((r) => new URL(r.url()).pathname.startsWith('/vendor/pdfjs/cmaps/'))).toBe(true);
  });

  test('renders of one page document never overlap, and the last zoom wins', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.open('text.pdf'));
    const single = await pageSummary(h, 0);
    const result = await h.page.evaluate(async () => {
      const watch = await window.pdfHarness.watchRenders();
      const { source, frame } = window.pdfHarness.shown;
      const doc = frame!.contentDocument!;
      await Promise.all([1, 1.5, 2, 1.25].map((scale) => source!.onZoom({ doc, scale })));
      const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
      return { ...watch, width: canvas.width, spans: doc.querySelectorAll('.textLayer span').length, ends: doc.querySelectorAll('.endOfContent').length };
    });
    expect(result).toMatchObject({ count: 4, most: 1, active: 0, spans: single.spans, ends: 1 });
    expect(result.width).toBe(Math.floor(612 * 1.25));
  });

  test('paragraph pages draw their box classes', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.open('pages-300.pdf'));
    const boxes = await h.page.evaluate(async () => {
      const { book } = window.pdfHarness;
      const json = await (await window.pdfHarness.fixture('paragraph-pages.json')).text();
      const { pages, continuations } = JSON.parse(json);
      book!.setPdfParagraphPages(pages);
      book!.setPdfParagraphContinuations(continuations);
      book!.setPdfBoxSelectionSettings({ paragraphBoxEnabled: true, characterBoxEnabled: true });
      const layerOf = async (index: number) => (await window.pdfHarness.show(index)).querySelector<HTMLElement>('.pdfParagraphLayer')!;
      const first = await layerOf(0);
      const third = await layerOf(2);
      const connected = third.querySelectorAll('.pdfParagraphBoxConnected').length;
      book!.highlightPdfParagraph(2, 0, '');
      return {
        flags: [first.dataset.paragraphBoxes, first.dataset.backgroundOnly, first.dataset.characterBoxes],
        paragraphBoxes: first.querySelectorAll('.pdfParagraphBox').length,
        text: first.querySelectorAll('.pdfCharacterBoxType-text').length,
        symbol: first.querySelectorAll('.pdfCharacterBoxType-symbol').length,
        connected,
        active: third.querySelectorAll('.pdfParagraphBoxActive').length,
      };
    });
    expect(boxes.flags).toEqual(['on', 'off', 'on']);
    expect(boxes.paragraphBoxes).toBeGreaterThanOrEqual(4);
    expect(boxes.text).toBeGreaterThan(50);
    expect(boxes.symbol).toBe(0); // punctuation boxes are skipped by default
    expect(boxes.connected).toBeGreaterThan(0);
    expect(boxes.active).toBeGreaterThan(0);
  });

  test('the adapter and the thumbnails open one PDF in one page on the one library version', async () => {
    const h = await open();
    await h.page.evaluate(() => window.pdfHarness.open('text.pdf'));
    await h.page.evaluate(() => window.pdfHarness.thumbnails('text.pdf', { panel: 400 }));
    await h.page.waitForFunction(() => document.querySelectorAll('#panel .pdf-thumbnail canvas').length === 3);
    // The adapter still opens after the component library has loaded.
    await h.page.evaluate(() => window.pdfHarness.open('cjk.pdf'));
    expect(await h.page.evaluate(() => window.pdfHarness.versions())).toEqual({ adapter: '4.10.38', thumbnails: '4.10.38', shared: true });
    expect(new Set(workerRequests(h))).toEqual(new Set([WORKER_PATH]));
    expect(fakeWorker(h)).toBe(false);
  });

  test('damaged PDF files open or fail with an error, never hang', async () => {
    const seed = 20_108;
    console.info(`PDF mutation run seed ${seed}`);
    const h = await open();
    for (const name of ['text.pdf', 'cjk.pdf', 'password.pdf']) {
      for (const mutant of mutants(await fixtureBytes(name), { count: 15, seed })) {
        const where = `${name} mutant seed ${mutant.seed} (${mutant.kind})`;
        let timer: ReturnType<typeof setTimeout> | undefined;
        const hang = new Promise<string>((resolve) => (timer = setTimeout(() => resolve('hang'), 10_000)));
        const outcome = await Promise.race([h.page.evaluate((bytes) => window.pdfHarness.exercise(bytes), [...mutant.bytes]), hang]);
        clearTimeout(timer);
        expect(outcome, where).not.toBe('hang');
        expect(outcome, where).not.toMatch(/^non-error|^(TypeError|RangeError)/);
      }
    }
  }, 240_000);
});
