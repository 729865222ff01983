import { describe, expect, test } from 'vitest';
import { showFixture } from './books.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const relocation = (h: EngineHarness) =>
  h.page.evaluate(() => {
    const r = window.harness.relocations.at(-1);
    return r && { reason: r.reason, index: r.index, fraction: r.fraction, text: String((r.range as Range | null) ?? '').trim() };
  });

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

    await h.page.evaluate(() => window.harness.paginator!.next());
    const turned = await relocation(h);
    if (shown.pages > 3) expect(turned).toMatchObject({ reason: 'page', index: 0, fraction: 1 / (shown.pages - 2) });
    else expect(turned).toMatchObject({ index: 1, fraction: 0 });
  });
});
