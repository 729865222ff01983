import { describe, expect, test } from 'vitest';
import { PDF_PASSWORD, TEXT_PDF_XMP_TITLE } from '../../../tools/fixtures/pdf/index.ts';
import { fakeWorker, usePdfHarness, WORKER_PATH } from './pdf-support.ts';

describe('the PDF adapter in Chromium', () => {
  const { open } = usePdfHarness();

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
    const workers = h.requests.map((r) => new URL(r.url()).pathname).filter((path) => path.includes('worker'));
    expect(workers).toEqual([WORKER_PATH]);
    expect(fakeWorker(h)).toBe(false);
  });
});
