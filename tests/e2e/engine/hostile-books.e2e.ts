import { describe, expect, test } from 'vitest';
import { showFixture, showSection } from './books.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const TRUSTED = 'allow-same-origin allow-scripts';

// The fixtures' script links: "a javascript link", "spaced", "a script link",
// "A script link", and the SVG section's "click".
const SCRIPT_LINK = /script link|^spaced$|^click$/i;

// The canaries a hostile book tries to set, in the page or in its own frame.
async function canaries(h: EngineHarness): Promise<unknown[]> {
  const seen: unknown[] = [];
  for (const frame of h.page.frames()) {
    const value = await frame
      .evaluate(() => {
        const w = window as { __bookCanary?: unknown; __voxCanary?: unknown };
        return w.__bookCanary ?? w.__voxCanary ?? null;
      })
      .catch(() => null);
    if (value !== null) seen.push({ frame: frame.url(), value });
  }
  return seen;
}

const isLocal = (url: string, origin: string) => url.startsWith('blob:') || url.startsWith('data:') || new URL(url).origin === origin;

describe('hostile books in the paginator', () => {
  const { open } = useEngineHarness();

  test.each(['epub-hostile.epub', 'mobi6-hostile.mobi', 'kf8-hostile.azw3', 'hostile.fb2', 'hostile-svg.cbz'])(
    '%s: no book script runs, nothing leaves and only sanitised documents may run the engine',
    async (name) => {
      const h = await open();
      const count = await showFixture(h, name, { 'max-column-count': '1' });
      expect(count).toBeGreaterThan(0);
      const frames = [];
      for (let index = 0; index < count; index++) {
        await showSection(h, index);
        const report = await h.page.evaluate((index) => window.harness.books.frameReport(window.harness.frame()!, index), index);
        frames.push({ index, ...report });
        const links = h.page.frameLocator('vox-paginator :not(.spare) > iframe').locator('a').filter({ hasText: SCRIPT_LINK });
        // A link drawn under another shape (the SVG section's) is activated directly.
        for (const link of await links.all()) await link.click({ timeout: 2_000 }).catch(() => link.dispatchEvent('click'));
      }
      await h.page.waitForTimeout(300);
      expect(await canaries(h)).toEqual([]);
      for (const frame of frames.filter((f) => f.sandbox === TRUSTED)) expect(frame).toMatchObject({ policyFirst: true, sanitized: true });
      // The readers' own output is always sanitised, so every section runs the engine.
      expect(frames.map((f) => f.sandbox)).toEqual(frames.map(() => TRUSTED));
      const leaving = h.requests.filter((r) => !isLocal(r.url(), h.origin)).map((r) => [r.url(), r.failure()?.errorText, r.frame().url(), r.resourceType()]);
      expect(leaving).toEqual([]);
      expect(h.errors).toEqual([]);
    },
  );

  test("a book style sheet's remote background is not painted in the page", async () => {
    const h = await open();
    const painted = await h.page.evaluate(async () => {
      const css = URL.createObjectURL(new Blob(['body { background: teal url(https://remote.invalid/bg.png); }'], { type: 'text/css' }));
      const markup = `<html><head><link rel="stylesheet" href="${css}"></head><body><p>Text</p></body></html>`;
      await window.harness.open(window.harness.makeBook([{ markup }]));
      const cell = window.harness.paginator!.shadowRoot!.querySelector<HTMLElement>('#background > div')!;
      return { color: cell.style.backgroundColor, image: cell.style.backgroundImage };
    });
    expect(painted).toEqual({ color: 'rgb(0, 128, 128)', image: 'none' });
    await h.page.waitForTimeout(300);
    // The frame's policy refuses the style sheet's own load; nothing else asks.
    const refused = h.requests.filter((r) => !isLocal(r.url(), h.origin)).map((r) => r.failure()?.errorText);
    expect(refused).toEqual(refused.map(() => 'csp'));
  });
});
