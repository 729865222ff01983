// The library's icons in Chromium, in both themes: each navigation entry and
// the add menu draw an SVG of the entry's text colour, and the logo is a
// picture that loaded.
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';

interface Drawn {
  entry: string;
  icon: string | null;
  width: number;
  height: number;
  shapes: number;
  fill: string;
  text: string;
}

/** Every icon inside the elements the selector finds, one per element. */
const drawn = (app: AppPage, selector: string) =>
  app.page.$$eval(selector, (nodes) =>
    nodes.map((node): Drawn => {
      const svg = node.querySelector('svg[data-icon]');
      const box = svg?.getBoundingClientRect();
      return {
        entry: node.getAttribute('data-testid') ?? node.textContent ?? '',
        icon: svg?.getAttribute('data-icon') ?? null,
        width: box?.width ?? 0,
        height: box?.height ?? 0,
        shapes: svg?.querySelectorAll('path, circle, rect, polygon, polyline, line').length ?? 0,
        fill: svg ? getComputedStyle(svg).fill : '',
        text: getComputedStyle(node).color,
      };
    }),
  );

/** About 0 for black to 1 for white; the theme's colours are rgb() or oklch(). */
const lightness = (colour: string) => {
  const [first, second, third] = (colour.match(/\d+(\.\d+)?%?/g) ?? []).map((n) => (n.endsWith('%') ? parseFloat(n) / 100 : Number(n)));
  if (colour.startsWith('oklch(')) return first!;
  return (0.2126 * first! + 0.7152 * second! + 0.0722 * third!) / 255;
};

describe('icons', () => {
  const { start } = useAppSuite();

  test.each([
    ['light', (l: number) => l < 0.5],
    ['dark', (l: number) => l > 0.5],
  ] as const)('the sidebar draws its icons and the logo in the %s theme', async (colorScheme, readable) => {
    const app = await start('/library', { context: { colorScheme } });
    await app.page.getByTestId('library-sidebar').waitFor();
    const entries = await drawn(app, '[data-testid="library-sidebar"] .library-nav-entry:has(.library-nav-icon-box)');
    expect(entries.map((entry) => [entry.entry, entry.icon])).toEqual([
      ['nav-library', 'shelf'],
      ['nav-library/libraryFindBooks', 'search'],
      ['nav-library/notes', 'notes'],
      ['nav-library/voices', 'voice'],
      ['nav-setting', 'settings'],
    ]);
    // The feedback entry sits in a badge, which must not lend the icon its own colour.
    const feedback = await drawn(app, '[data-testid="feedback-entry"]');
    entries.push(...feedback);
    expect(feedback.map((entry) => entry.icon)).toEqual(['feedback']);
    for (const entry of entries) {
      expect(entry.width, entry.entry).toBeGreaterThanOrEqual(16);
      expect(entry.height, entry.entry).toBeGreaterThanOrEqual(16);
      expect(entry.shapes, entry.entry).toBeGreaterThan(0);
      expect(entry.fill, entry.entry).toBe(entry.text);
      expect(readable(lightness(entry.fill)), `${entry.entry} ${entry.fill}`).toBe(true);
    }

    const logo = app.page.locator('[data-testid="library-sidebar"] img[data-icon="logo"]');
    await expect.poll(() => logo.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBeGreaterThan(0);
    expect((await logo.boundingBox())?.width).toBeGreaterThanOrEqual(24);

    await app.page.getByTestId('library-add').click();
    await app.page.getByRole('menuitem').first().waitFor();
    const items = await drawn(app, '[role="menu"] [role="menuitem"]');
    expect(items.length).toBeGreaterThanOrEqual(3);
    for (const item of items) {
      expect(item.icon, item.entry).not.toBeNull();
      expect(item.width * item.height, item.entry).toBeGreaterThan(0);
      expect(item.shapes, item.entry).toBeGreaterThan(0);
    }
  });
});
