import { describe, expect, test } from 'vitest';
import { fixture64, layoutsReady, stageSize } from './layouts.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const TRUSTED = 'allow-same-origin allow-scripts';

async function openEpub(h: EngineHarness, name: string, index = 0, attributes: Record<string, string> = {}) {
  const base64 = await fixture64(name);
  await h.page.evaluate(
    async ([base64, index, attributes]) => {
      await window.layouts.open('vox-fxl', await window.layouts.epub(base64), attributes, { index });
    },
    [base64, index, attributes] as const,
  );
}

const frames = (h: EngineHarness) => h.page.evaluate(() => window.layouts.frames());
const shown = async (h: EngineHarness) => (await frames(h)).filter((f) => f.visible).map((f) => f.text);
const lastIndex = (h: EngineHarness) => h.page.evaluate(() => window.layouts.relocations.at(-1)?.index);
const turn = (h: EngineHarness, way: 'next' | 'prev') => h.page.evaluate((way) => (window.layouts.el as { next(): Promise<void>; prev(): Promise<void> })[way](), way);

describe('vox-fxl in Chromium', () => {
  const { open } = useEngineHarness();

  test('a page without any viewport is laid out at 1000 × 2000 with a warning', async () => {
    const h = await layoutsReady(await open());
    const frame = await h.page.evaluate(async () => {
      const book = window.layouts.fixedBook([{ markup: '<html><head><title>t</title></head><body><p>No viewport here.</p></body></html>' }]);
      const el = await window.layouts.open('vox-fxl', book);
      const iframe = el.shadowRoot!.querySelector('iframe')!;
      return { width: iframe.style.width, height: iframe.style.height, transform: iframe.style.transform, box: iframe.getBoundingClientRect().height };
    });
    // 700 px of stage less the 160 px reserve, over 2000.
    expect(frame).toMatchObject({ width: '1000px', height: '2000px', transform: `scale(${540 / 2000})` });
    expect(frame.box).toBeCloseTo(540, 0);
    expect(h.console).toContain('Missing viewport properties');
  });

  test('landscape ltr and rtl spreads put their pages side by side in reading order', async () => {
    const h = await layoutsReady(await open());
    await openEpub(h, 'epub-fxl-ltr.epub', 1);
    const ltr = (await frames(h)).filter((f) => f.visible);
    expect(ltr.map((f) => f.text)).toEqual(['Page 2', 'Page 3']);
    expect(ltr[1]!.left - ltr[0]!.right).toBeCloseTo(16, 0);
    expect(ltr.every((f) => f.sandbox === TRUSTED)).toBe(true);

    await openEpub(h, 'epub-fxl-rtl.epub', 1);
    // Right to left: section 1 on the right, section 2 on its left.
    expect(await shown(h)).toEqual(['Page 3', 'Page 2']);
    expect(await lastIndex(h)).toBe(1);
  });

  test('portrait view shows one side at a time, turning from side to side', async () => {
    const h = await layoutsReady(await open());
    await stageSize(h, 600, 900);
    await openEpub(h, 'epub-fxl-ltr.epub', 1); // spreads: [0] [1 2] [3 4] [5]
    const seen = [[await lastIndex(h), await shown(h)]];
    for (const way of ['next', 'next', 'prev', 'prev'] as const) {
      await turn(h, way);
      seen.push([await lastIndex(h), await shown(h)]);
    }
    expect(seen).toEqual([
      [1, ['Page 2']],
      [2, ['Page 3']],
      [3, ['Page 4']],
      [2, ['Page 3']],
      [1, ['Page 2']],
    ]);
  });

  test('spread "none" shows every page alone and centred', async () => {
    const h = await layoutsReady(await open());
    for (const index of [0, 1, 5]) {
      await openEpub(h, 'epub-fxl-none.epub', index);
      const visible = (await frames(h)).filter((f) => f.visible);
      expect(visible.map((f) => f.text)).toEqual([`Page ${index + 1}`]);
      expect((visible[0]!.left + visible[0]!.right) / 2).toBeCloseTo(500, 0);
    }
  });

  test('switching to scrolled flow and back keeps the page on show', async () => {
    const h = await layoutsReady(await open());
    await openEpub(h, 'epub-fxl-ltr.epub', 4);
    expect(await shown(h)).toEqual(['Page 4', 'Page 5']);
    const flow = async (value: string | null) => {
      await h.page.evaluate(async (value) => {
        const el = window.layouts.el!;
        const count = window.layouts.relocations.length;
        if (value === null) el.removeAttribute('flow');
        else el.setAttribute('flow', value);
        while (window.layouts.relocations.length === count) await new Promise((resolve) => setTimeout(resolve, 20));
      }, value);
      return [await lastIndex(h), await shown(h)];
    };
    expect(await flow('scrolled')).toEqual([4, ['Page 5']]);
    expect(await flow(null)).toEqual([4, ['Page 4', 'Page 5']]);
  });

  test('a page left while it still loads is unloaded once its load is done', async () => {
    const h = await layoutsReady(await open());
    const held = await h.page.evaluate(async () => {
      const book = window.layouts.fixedBook(
        ['one', 'two', 'three'].map((word) => ({ markup: `<html><head><meta name="viewport" content="width=100,height=100"/></head><body>${word}</body></html>` })),
        { layout: 'pre-paginated', spread: 'none' },
      );
      // counted as a reader counts: an unload with nothing loaded does nothing
      const held = [0, 0, 0];
      let open = () => {};
      const gate = new Promise<void>((resolve) => (open = resolve));
      book.sections.forEach((section, i) => {
        const load = section.load.bind(section);
        section.load = async () => {
          if (i === 1) await gate;
          held[i]!++;
          return load();
        };
        section.unload = () => void (held[i] = Math.max(0, held[i]! - 1));
      });
      const el = await window.layouts.open('vox-fxl', book);
      const slow = el.goTo({ index: 1 });
      await el.goTo({ index: 2 });
      open();
      await slow;
      return held;
    });
    expect(held).toEqual([0, 0, 1]);
  });

  test('a hostile pre-paginated page runs none of its scripts', async () => {
    const h = await layoutsReady(await open());
    await openEpub(h, 'epub-fxl-hostile.epub');
    expect((await frames(h)).map((f) => [f.sandbox, f.text])).toEqual([[TRUSTED, 'Hostile page']]);
    await h.page.frameLocator('vox-fxl iframe').locator('#p1').click({ timeout: 5_000 });
    await h.page.waitForTimeout(300);
    expect(await h.page.evaluate(() => (window as { __bookCanary?: unknown }).__bookCanary)).toBeUndefined();
  });

  const POLICY = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'none'; object-src 'none'; img-src blob: data:; media-src blob: data:; font-src blob: data:; style-src blob: 'unsafe-inline'; base-uri 'none'; form-action 'none'">`;
  const page = (head: string) =>
    `<html><head>${head}<meta name="viewport" content="width=600, height=800"></head><body onload="window.top.__bookCanary = 1"><p id="t">x</p><script>window.top.__bookCanary = 2</script></body></html>`;

  test.each([
    ['sanitised', TRUSTED, true, ''],
    ['never sanitised', '', false, ''],
    ['policy-first but never sanitised', '', false, POLICY],
  ])('a %s page gets sandbox "%s" and runs no script', async (_name, sandbox, sanitize, head) => {
    const h = await layoutsReady(await open());
    const markup = page(head as string);
    const result = await h.page.evaluate(
      async ([markup, sanitize]) => {
        await window.layouts.open('vox-fxl', window.layouts.fixedBook([{ markup, sanitize }]));
        await new Promise((resolve) => setTimeout(resolve, 200));
        return { sandbox: window.layouts.frames()[0]!.sandbox, canary: (window as { __bookCanary?: unknown }).__bookCanary };
      },
      [markup, sanitize] as const,
    );
    expect(result).toEqual({ sandbox, canary: undefined });
  });
});
