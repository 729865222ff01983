import { describe, expect, test } from 'vitest';
import { useEngineHarness, type EngineHarness } from './server.ts';

// A section of `n` pages at one column a page: each paragraph starts a column.
function pagesOf(n: number, html = '<html>'): string {
  const paragraphs = Array.from({ length: n }, (_, i) => `<p id="p${i + 1}" style="break-before: column">Page ${i + 1} text.</p>`);
  return `${html}<head></head><body>${paragraphs.join('')}</body></html>`;
}

const filler = (words: number) => Array.from({ length: words }, (_, i) => `word${i}`).join(' ');

type Inputs = Parameters<Window['harness']['makeBook']>[0];

async function show(h: EngineHarness, inputs: Inputs, attributes: Record<string, string> = {}, options: { css?: string } = {}) {
  return h.page.evaluate(
    async ([inputs, attributes, options]) => {
      await window.harness.open(window.harness.makeBook(inputs, options), attributes);
      return window.harness.state();
    },
    [inputs, attributes, options] as const,
  );
}

const state = (h: EngineHarness) => h.page.evaluate(() => window.harness.state());
const turn = (h: EngineHarness, way: 'next' | 'prev') => h.page.evaluate((way) => window.harness.paginator![way](), way);
const lastRelocation = (h: EngineHarness) =>
  h.page.evaluate(() => {
    const r = window.harness.relocations.at(-1)!;
    return { reason: r.reason, index: r.index, fraction: r.fraction, size: r.size, text: String((r.range as Range | null) ?? '') };
  });

describe('vox-paginator in Chromium', () => {
  const { open } = useEngineHarness();

  test('a three-page section has five pages and reports a third per page', async () => {
    const h = await open();
    expect(await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1' })).toMatchObject({ pages: 5, page: 1 });
    const seen = [await lastRelocation(h)];
    await turn(h, 'next');
    seen.push(await lastRelocation(h));
    await turn(h, 'next');
    seen.push(await lastRelocation(h));
    expect(seen.map((r) => r.fraction)).toEqual([0, 1 / 3, 2 / 3]);
    expect(seen.map((r) => r.size)).toEqual([1 / 3, 1 / 3, 1 / 3]);
    expect(seen.map((r) => r.text.trim())).toEqual(['Page 1 text.', 'Page 2 text.', 'Page 3 text.']);
    expect(seen.slice(1).map((r) => r.reason)).toEqual(['page', 'page']);

    // The book's last page: forward does nothing.
    expect(await state(h)).toMatchObject({ page: 3, atEnd: true });
    const count = await h.page.evaluate(() => window.harness.relocations.length);
    await turn(h, 'next');
    expect(await state(h)).toMatchObject({ page: 3, index: 0 });
    expect(await h.page.evaluate(() => window.harness.relocations.length)).toBe(count);
  });

  test('a fraction it reported brings back the same page', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(4) }], { 'max-column-count': '1' });
    for (const page of [1, 2, 3, 4]) {
      const fraction = (page - 1) / 4;
      await h.page.evaluate((fraction) => window.harness.paginator!.goTo({ index: 0, anchor: fraction }), fraction);
      expect(await state(h)).toMatchObject({ page });
      expect((await lastRelocation(h)).fraction).toBe(fraction);
    }
  });

  test('turning past either end of a section opens the next or previous linear one', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(2) }, { markup: pagesOf(1), linear: 'no' }, { markup: pagesOf(2, '<html lang="x">') }], {
      'max-column-count': '1',
    });
    await turn(h, 'next');
    await turn(h, 'next');
    expect(await state(h)).toMatchObject({ index: 2, page: 1 });
    expect((await lastRelocation(h)).text.trim()).toBe('Page 1 text.');
    await turn(h, 'prev');
    expect(await state(h)).toMatchObject({ index: 0, page: 2, pages: 4 });
    expect((await lastRelocation(h)).text.trim()).toBe('Page 2 text.');
    expect(await state(h)).toMatchObject({ atStart: false, atEnd: false });
  });

  test('a page break before a heading in book CSS breaks the column', async () => {
    const h = await open();
    const markup = `<html><head></head><body><p id="a">Short.</p><h2 id="b">Heading</h2></body></html>`;
    await show(h, [{ markup }], {}, { css: 'h2 { page-break-before: always; }' });
    const boxes = await h.page.evaluate(() => {
      const doc = window.harness.doc()!;
      const [a, b] = ['a', 'b'].map((id) => doc.getElementById(id)!.getBoundingClientRect());
      return { a: { left: a!.left, top: a!.top, right: a!.right }, b: { left: b!.left, top: b!.top } };
    });
    expect(boxes.b.left).toBeGreaterThan(boxes.a.right);
    expect(Math.abs(boxes.b.top - boxes.a.top)).toBeLessThan(30);
  });

  test('a right-to-left section starts at the right and turns leftwards', async () => {
    const h = await open();
    expect(await show(h, [{ markup: pagesOf(3, '<html dir="rtl">') }], { 'max-column-count': '1' })).toMatchObject({ pages: 5 });
    const box = await h.page.evaluate(() => {
      const frame = window.harness.frame()!.getBoundingClientRect();
      const p = window.harness.doc()!.getElementById('p1')!.getBoundingClientRect();
      return { fromRight: frame.width - p.right, size: window.harness.state().size, dir: window.harness.paginator!.dir };
    });
    expect(box.fromRight).toBeLessThan(box.size);
    expect(box.dir).toBe('rtl');
    await turn(h, 'next');
    expect(await lastRelocation(h)).toMatchObject({ fraction: 1 / 3, text: 'Page 2 text.' });
  });

  test('a vertical-rl section pages downwards', async () => {
    const h = await open();
    const s = await show(h, [{ markup: pagesOf(3, '<html style="writing-mode: vertical-rl">') }]);
    expect(s.pages).toBe(5);
    expect(s.size).toBeLessThan(600); // the container's height, not its width
    await turn(h, 'next');
    expect(await lastRelocation(h)).toMatchObject({ fraction: 1 / 3, text: 'Page 2 text.' });
  });

  test('scrolled flow scrolls by a view, reports start over view size and moves on at the end', async () => {
    const h = await open();
    const long = `<html><head></head><body>${Array.from({ length: 40 }, () => `<p>${filler(60)}</p>`).join('')}</body></html>`;
    const s = await show(h, [{ markup: long }, { markup: pagesOf(1) }], { flow: 'scrolled' });
    expect(s).toMatchObject({ scrolled: true, start: 0 });
    expect(s.viewSize).toBeGreaterThan(s.size * 3);
    await turn(h, 'next');
    const after = await state(h);
    expect(after.start).toBe(s.size);
    expect((await lastRelocation(h)).fraction).toBeCloseTo(after.start / after.viewSize, 6);
    // A user's scroll is reported once it settles.
    await h.page.evaluate(() => window.harness.paginator!.scrollBy(0, 300));
    await expect.poll(() => lastRelocation(h).then((r) => r.reason)).toBe('scroll');
    await h.page.evaluate(async () => {
      const p = window.harness.paginator!;
      p.scrollBy(0, p.viewSize);
      await p.next();
    });
    expect(await state(h)).toMatchObject({ index: 1, start: 0 });
  });

  test.each([
    ['load', 'Failed to load section 1'],
    ['url', '42 is not string'],
    // A document without head or body cannot reach a frame that runs the
    // engine: the sanitiser always gives it both.
  ] as const)('a section failing (%s) is shown empty and turns still work', async (fail, message) => {
    const h = await open();
    await show(h, [{ markup: pagesOf(1) }, { markup: pagesOf(1), fail }, { markup: pagesOf(1) }]);
    await turn(h, 'next');
    expect(await state(h)).toMatchObject({ index: 1, pages: 3 });
    expect(h.console.join('\n')).toContain(message);
    await turn(h, 'next');
    expect(await state(h)).toMatchObject({ index: 2 });
    await turn(h, 'prev');
    await turn(h, 'prev');
    expect(await state(h)).toMatchObject({ index: 0 });
  });

  test.each([
    ['abc', 0.05],
    ['50', 0.2],
  ])('margin-percent "%s" gives header rows of that share of the view height', async (value, share) => {
    const h = await open();
    await show(h, [{ markup: pagesOf(1) }], { 'margin-percent': value });
    const rows = await h.page.evaluate(() => {
      const p = window.harness.paginator!;
      const host = p.getBoundingClientRect();
      const container = p.shadowRoot!.getElementById('container')!.getBoundingClientRect();
      return { top: container.top - host.top, bottom: host.bottom - container.bottom, height: host.height };
    });
    expect(rows.top).toBeCloseTo(rows.height * share, 0);
    expect(rows.bottom).toBeCloseTo(rows.height * share, 0);
  });

  test('a swipe moves the page with the finger and snaps by its velocity', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1' });
    const cdp = await h.page.context().newCDPSession(h.page);
    const swipe = async (points: number[], pause: number) => {
      const at = (x: number) => [{ x, y: 300 }];
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at(points[0]!) });
      for (const x of points.slice(1)) {
        await h.page.waitForTimeout(pause);
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: at(x) });
      }
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    // A quick flick of less than half a page turns it by its speed.
    await swipe([600, 560, 500, 420, 340, 300], 0);
    await expect.poll(() => state(h).then((s) => s.page)).toBe(2);
    expect((await lastRelocation(h)).reason).toBe('snap');
    // A slow drag of less than half a page falls back.
    await swipe([600, 560, 520, 480, 440, 440, 440], 80);
    await h.page.waitForTimeout(200);
    expect(await state(h)).toMatchObject({ page: 2 });
    expect((await state(h)).start % (await state(h)).size).toBe(0);
    // While the finger is down the page follows it, at most a page either way.
    const { size } = await state(h);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: 400, y: 300 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 500, y: 300 }] });
    expect((await state(h)).start).toBeCloseTo(2 * size - 100, 0);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: 1190, y: 300 }] });
    expect((await state(h)).start).toBeCloseTo(size, 0);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  });
});

describe('vox-paginator chrome, caret and selection', () => {
  const { open } = useEngineHarness();

  test('one head and foot cell per column, the header hidden on the first page, the background moved out', async () => {
    const h = await open();
    const markup = pagesOf(6, '<html>').replace('<body>', '<body style="background-color: rgb(10, 20, 30)">');
    await show(h, [{ markup }]);
    const chrome = () =>
      h.page.evaluate(() => {
        const p = window.harness.paginator!;
        const root = p.shadowRoot!;
        const doc = window.harness.doc()!;
        return {
          heads: p.heads.map((c) => c.getAttribute('part')),
          feet: p.feet.length,
          header: getComputedStyle(root.getElementById('header')!).visibility,
          cells: [...root.getElementById('background')!.children].map((c) => getComputedStyle(c).backgroundColor),
          body: getComputedStyle(doc.body).backgroundColor,
        };
      });
    expect(await chrome()).toEqual({
      heads: ['head', 'head'],
      feet: 2,
      header: 'hidden',
      cells: ['rgb(10, 20, 30)', 'rgb(10, 20, 30)'],
      body: 'rgba(0, 0, 0, 0)',
    });
    await turn(h, 'next');
    expect((await chrome()).header).toBe('visible');
  });

  test('the overlayer follows the frame, one page in', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1' });
    await turn(h, 'next');
    const boxes = await h.page.evaluate(() => {
      const { overlayer } = window.harness.paginator!.getContents()[0]!;
      const box = (el: Element) => JSON.stringify(el.getBoundingClientRect());
      return [box(overlayer!.element), box(window.harness.frame()!)];
    });
    expect(boxes[0]).toBe(boxes[1]);
  });

  test('navigation places the caret at the target; a fraction at the start of what is shown', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1' });
    const caret = () =>
      h.page.evaluate(() => {
        const doc = window.harness.doc()!;
        const s = doc.getSelection()!;
        // The text from the caret to the end of the section says where it is.
        const rest = doc.createRange();
        rest.setStart(s.anchorNode!, s.anchorOffset);
        rest.setEndAfter(doc.body.lastChild!);
        return { collapsed: s.isCollapsed, rest: rest.toString(), page: window.harness.state().page };
      });
    await h.page.evaluate(() => window.harness.paginator!.goTo({ index: 0, anchor: (doc) => doc.getElementById('p3')! }));
    expect(await caret()).toEqual({ collapsed: true, rest: 'Page 3 text.', page: 3 });
    await h.page.evaluate(() => window.harness.paginator!.goTo({ index: 0, anchor: 0.4 }));
    expect(await caret()).toEqual({ collapsed: true, rest: 'Page 2 text.Page 3 text.', page: 2 });
    await h.page.evaluate(() =>
      window.harness.paginator!.goTo({
        index: 0,
        select: true,
        anchor: (doc) => {
          const range = doc.createRange();
          range.selectNodeContents(doc.getElementById('p1')!);
          return range;
        },
      }),
    );
    expect(await h.page.evaluate(() => String(window.harness.doc()!.getSelection()))).toBe('Page 1 text.');
    expect((await state(h)).page).toBe(1);
  });

  test('a keyboard selection keeps its moving end in view; a pointer selection turns no page', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1' });
    const frame = h.page.frameLocator('vox-paginator :not(.spare) > iframe');
    // Pointer: drag across the first page's text.
    const p1 = frame.locator('#p1');
    const box = (await p1.boundingBox())!;
    await h.page.mouse.move(box.x + 1, box.y + box.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(box.x + box.width + 400, box.y + box.height / 2, { steps: 8 });
    await h.page.mouse.up();
    await h.page.waitForTimeout(200);
    expect((await state(h)).page).toBe(1);
    // Keyboard: extend from the end of page 1 into page 2.
    await h.page.evaluate(() => {
      const doc = window.harness.doc()!;
      const text = doc.getElementById('p1')!.firstChild as Text;
      doc.getSelection()!.setBaseAndExtent(text, text.length - 2, text, text.length);
    });
    await p1.focus().catch(() => undefined);
    await frame.locator('body').press('Shift+ArrowRight');
    await frame.locator('body').press('Shift+ArrowRight');
    await expect.poll(() => state(h).then((s) => s.page)).toBe(2);
    expect((await lastRelocation(h)).reason).toBe('selection');
  });
});

describe('vox-paginator styles and animation', () => {
  const { open } = useEngineHarness();

  test('injected styles go after the policy meta and at the end of the head, and lay the section out again', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(1) }], { 'max-column-count': '1' });
    const applied = await h.page.evaluate(() => {
      const p = window.harness.paginator!;
      p.setStyles(['p { color: rgb(1, 2, 3) } p { font-size: 10px }', 'p { font-size: 300px; line-height: 1 }']);
      const doc = window.harness.doc()!;
      const head = [...doc.head.children];
      return {
        first: head[0]!.getAttribute('http-equiv'),
        second: head[1]!.textContent,
        last: head.at(-1)!.textContent,
        color: getComputedStyle(doc.getElementById('p1')!).color,
        pages: p.pages,
      };
    });
    expect(applied).toMatchObject({
      first: 'Content-Security-Policy',
      second: 'p { color: rgb(1, 2, 3) } p { font-size: 10px }',
      last: 'p { font-size: 300px; line-height: 1 }',
      color: 'rgb(1, 2, 3)',
    });
    expect(applied.pages).toBeGreaterThan(3);
  });

  test('an animated turn slides over several frames and ends on the page', async () => {
    const h = await open();
    await show(h, [{ markup: pagesOf(3) }], { 'max-column-count': '1', animated: '' });
    const positions = await h.page.evaluate(async () => {
      const p = window.harness.paginator!;
      const seen: number[] = [];
      p.addEventListener('scroll', () => seen.push(p.start));
      await p.next();
      // The last scroll event comes with the next frame.
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { seen, size: p.size, page: p.page };
    });
    expect(positions.page).toBe(2);
    expect(positions.seen.length).toBeGreaterThan(3);
    expect(positions.seen.some((x) => x > positions.size && x < 2 * positions.size)).toBe(true);
    expect(positions.seen.at(-1)).toBe(2 * positions.size);
  });
});

describe('vox-paginator resizing', () => {
  const { open } = useEngineHarness();

  test('a narrower, portrait view reports its width and lays out one column a page, keeping the text in view', async () => {
    const h = await open();
    await show(h, [{ markup: `<html><head></head><body>${Array.from({ length: 12 }, (_, i) => `<p id="q${i}">${filler(80)}</p>`).join('')}</body></html>` }]);
    await turn(h, 'next');
    expect((await state(h)).columnCount).toBe(2);
    const before = (await lastRelocation(h)).text.slice(0, 40);
    const resized = await h.page.evaluate(async () => {
      const p = window.harness.paginator!;
      const widths: number[] = [];
      p.addEventListener('container-resize', (e) => widths.push((e as CustomEvent).detail.width));
      document.getElementById('stage')!.style.width = '600px';
      await new Promise((resolve) => setTimeout(resolve, 300));
      const range = window.harness.relocations.at(-1)!.range as Range;
      return { widths, size: p.size, columns: p.columnCount, text: range.toString() };
    });
    expect(resized.widths).toEqual([resized.size]);
    expect(resized.columns).toBe(1);
    expect(resized.text).toContain(before.slice(0, 20));
  });
});
