import { describe, expect, test } from 'vitest';
import { showFixture } from './books.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

// The last relocation, or the `at`th: a busy machine may re-anchor (a late
// layout) after a turn, which keeps the place but is not the turn itself.
const relocation = (h: EngineHarness, at = -1) =>
  h.page.evaluate((at) => {
    const r = window.harness.relocations.at(at);
    return r && { reason: r.reason, index: r.index, fraction: r.fraction, text: String((r.range as Range | null) ?? '').trim() };
  }, at);

describe('the readers in the paginator', () => {
  const { open } = useEngineHarness();

  // `pages` counts the blank page before and after the text; a short view
  // makes the text books' first sections longer than a page.
  test.each<[string, { pages: number; shows: 'text' | 'image' }]>([
    ['epub3.epub', { pages: 4, shows: 'text' }],
    ['kf8.azw3', { pages: 3, shows: 'image' }],
    ['book.fb2', { pages: 4, shows: 'text' }],
    ['comic.cbz', { pages: 3, shows: 'image' }],
  ])('%s shows its first section and turns its pages', async (name, expected) => {
    const h = await open();
    await showFixture(h, name, { 'max-column-count': '1', 'max-block-size': '160px' });
    const first = await relocation(h);
    expect(first).toMatchObject({ index: 0, fraction: 0 });
    const shown = await h.page.evaluate(() => {
      const img = window.harness.doc()!.body.querySelector('img');
      return { pages: window.harness.state().pages, image: !!img && img.complete && img.naturalWidth > 0 };
    });
    expect(shown.pages).toBeGreaterThanOrEqual(expected.pages);
    if (expected.shows === 'text') expect(first!.text).not.toBe('');
    else expect(shown.image).toBe(true);

    const before = await h.page.evaluate(() => window.harness.relocations.length);
    await h.page.evaluate(() => window.harness.paginator!.next());
    const turned = await relocation(h, before);
    if (shown.pages > 3) expect(turned).toMatchObject({ reason: 'page', index: 0, fraction: 1 / (shown.pages - 2) });
    else expect(turned).toMatchObject({ index: 1, fraction: 0 });
  });

  test('a comic shows its numbered pages by number: page2 after page1, not page10', async () => {
    const h = await open();
    await showFixture(h, 'comic.cbz');
    // page1 is a 1×1 PNG, page2 an 8×8 JPEG and page10 a 1×1 PNG again.
    const widthAt = (index: number) =>
      h.page
        .waitForFunction((index) => {
          const img = window.harness.state().index === index && window.harness.doc()?.body.querySelector('img');
          return img && img.complete && img.naturalWidth > 0 && img.naturalWidth;
        }, index)
        .then((handle) => handle.jsonValue());
    expect(await widthAt(0)).toBe(1);
    await h.page.evaluate(() => window.harness.paginator!.next());
    expect(await widthAt(1)).toBe(8);
  });

  test('de-obfuscated fonts are the embedded face, not the fallback', async () => {
    const h = await open();
    await showFixture(h, 'epub-fonts-obfuscated.epub');
    const widths = await h.page.evaluate(async () => {
      const doc = window.harness.doc()!;
      const measure = async (family: string) => {
        await doc.fonts.load(`32px ${family}`).catch(() => []);
        const span = doc.createElement('span');
        span.style.cssText = `font: 32px ${family}; white-space: nowrap`;
        span.textContent = doc.getElementById('idpf')!.textContent;
        doc.body.append(span);
        const width = span.getBoundingClientRect().width;
        span.remove();
        return width;
      };
      return {
        idpf: await measure('"Idpf Face", monospace'),
        adobe: await measure('"Adobe Face", monospace'),
        plain: await measure('"Plain Face", monospace'),
        fallback: await measure('monospace'),
      };
    });
    expect(Math.abs(widths.plain - widths.fallback)).toBeGreaterThan(5);
    expect(widths.idpf).toBeCloseTo(widths.plain, 1);
    expect(widths.adobe).toBeCloseTo(widths.plain, 1);
  });

  test("the media overlay highlights the section's items in SMIL order", async () => {
    const h = await open();
    await showFixture(h, 'epub3.epub');
    const seen = await h.page.evaluate(async () => {
      const book = window.harness.books.book as InstanceType<typeof window.harness.books.modules.EPUB>;
      const overlay = book.getMediaOverlay();
      const items: string[] = [];
      const done = new Promise<void>((resolve, reject) => {
        overlay.addEventListener('highlight', (e) => {
          items.push((e as CustomEvent<{ text: string }>).detail.text);
          if (items.length === 3) resolve();
        });
        overlay.addEventListener('error', (e) => reject((e as CustomEvent<Error>).detail));
        setTimeout(() => reject(new Error(`only ${items.join(', ')}`)), 20_000);
      });
      overlay.setRate(2);
      await overlay.start(0);
      await done;
      overlay.stop();
      // Every item names an element of the shown section.
      const doc = window.harness.doc()!;
      return items.map((text) => ({ text, shown: !!doc.getElementById(text.split('#')[1]!) }));
    });
    expect(seen).toEqual(['OEBPS/text/ch1.xhtml#c1', 'OEBPS/text/ch1.xhtml#c1p1', 'OEBPS/text/ch1.xhtml#c1p2'].map((text) => ({ text, shown: true })));
  });
});
