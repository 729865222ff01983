import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { EMBEDDED_FONT_FIRST_LINE } from '../../../tools/fixtures/pdf/embedded-font.ts';
import { popplerDarkShare } from './poppler.ts';
import { usePdfHarness } from './pdf-support.ts';

describe('PDF text drawn in Chromium', () => {
  const { shared: open } = usePdfHarness();

  // The page's canvas against poppler's rendering of the same page at the
  // same size: missing glyphs (boxes, fallback faces or nothing) move the
  // share of dark pixels far from poppler's.
  test.each([1, 2])('the embedded-font page at %s has the dark-pixel share of poppler within 20 percent', async (scale) => {
    const name = 'embedded-font.pdf';
    const h = await open();
    await h.page.evaluate((name) => window.pdfHarness.open(name), name);
    const drawn = await h.page.evaluate(async (scale) => {
      const doc = await window.pdfHarness.show(0, scale);
      const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
      const text = doc.querySelector('.textLayer')!.textContent;
      return { width: canvas.width, height: canvas.height, share: window.pdfHarness.darkShare(canvas), text };
    }, scale);
    const reference = popplerDarkShare(await fixtureBytes(name), 1, drawn.width, drawn.height);
    expect(reference).toBeGreaterThan(0.01);
    expect(Math.abs(drawn.share - reference)).toBeLessThanOrEqual(0.2 * reference);
    expect(drawn.text).toContain(EMBEDDED_FONT_FIRST_LINE);
  });
});
