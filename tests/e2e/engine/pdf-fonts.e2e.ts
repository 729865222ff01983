import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { EMBEDDED_FONT_FIRST_LINE } from '../../../tools/fixtures/pdf/embedded-font.ts';
import { DARK, popplerDarkShare } from './poppler.ts';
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
    const drawn = await h.page.evaluate(
      async ([scale, dark]) => {
        const doc = await window.pdfHarness.show(0, scale);
        const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
        const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
        let count = 0;
        for (let i = 0; i < data.length; i += 4) {
          // Over white, as the page shows it.
          const a = data[i + 3]! / 255;
          const grey = (0.299 * data[i]! + 0.587 * data[i + 1]! + 0.114 * data[i + 2]!) * a + 255 * (1 - a);
          if (grey < dark) count++;
        }
        return { width: canvas.width, height: canvas.height, share: count / (canvas.width * canvas.height), text: doc.querySelector('.textLayer')!.textContent };
      },
      [scale, DARK] as const,
    );
    const reference = popplerDarkShare(await fixtureBytes(name), 1, drawn.width, drawn.height);
    expect(reference).toBeGreaterThan(0.01);
    expect(Math.abs(drawn.share - reference)).toBeLessThanOrEqual(0.2 * reference);
    expect(drawn.text).toContain(EMBEDDED_FONT_FIRST_LINE);
  });
});
