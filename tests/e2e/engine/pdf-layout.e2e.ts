import { describe, expect, test } from 'vitest';
import { fixture64, layoutsReady } from './layouts.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const TRUSTED = 'allow-same-origin allow-scripts';

async function openPdf(h: EngineHarness, name: string, attributes: Record<string, string> = {}, index = 0) {
  const base64 = await fixture64(name);
  await h.page.evaluate(
    async ([base64, attributes, index]) => {
      await window.layouts.open('vox-pdf', (await window.layouts.pdf(base64)) as never, attributes, { index });
    },
    [base64, attributes, index] as const,
  );
}

type Pdf = import('../../../reader-engine/pdf-layout/index.ts').PDFLayout;

/** Waits until the page's document is drawn, then reads it. */
async function drawnPage(h: EngineHarness, index: number) {
  return h.page.evaluate(async (index) => {
    const el = window.layouts.el!;
    const page = () => el.shadowRoot!.querySelector<HTMLElement>(`.page[data-index="${index}"]`)!;
    // The picture is shown first; the text layer follows it.
    const textDone = () => !!page().querySelector('iframe')?.contentDocument?.querySelector('.textLayer .endOfContent');
    for (let i = 0; i < 200 && (page().classList.contains('loading') || !textDone()); i++) await new Promise((resolve) => setTimeout(resolve, 25));
    const frame = page().querySelector('iframe')!;
    const doc = frame.contentDocument!;
    const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
    const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let inked = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 3]! > 0 && (data[i]! < 200 || data[i + 1]! < 200 || data[i + 2]! < 200)) inked++;
    return {
      sandbox: frame.getAttribute('sandbox'),
      loading: page().classList.contains('loading'),
      layers: [...doc.body.children].map((c) => c.id || c.className),
      text: doc.querySelector('.textLayer')!.textContent,
      userSelect: getComputedStyle(doc.querySelector('.textLayer span')!).userSelect,
      // Hit-testing skips what is clipped away: the middle of the page must be the page's own.
      hit: doc.elementFromPoint(canvas.clientWidth / 2, canvas.clientHeight * 0.9)?.closest('body') ? 'page' : 'nothing',
      inked,
    };
  }, index);
}

const visiblePages = (h: EngineHarness) =>
  h.page.evaluate(() =>
    [...window.layouts.el!.shadowRoot!.querySelectorAll<HTMLElement>('.page')]
      .filter((p) => getComputedStyle(p).display !== 'none')
      .map((p) => ({ index: Number(p.dataset.index), left: p.getBoundingClientRect().left, top: p.getBoundingClientRect().top })),
  );

describe('vox-pdf in Chromium', () => {
  const { open } = useEngineHarness();

  test('a page shows four layers with selectable text over a drawn picture', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'text.pdf');
    const page = await drawnPage(h, 0);
    expect(page).toMatchObject({ sandbox: TRUSTED, loading: false, hit: 'page', layers: ['canvas', 'textLayer', 'pdfParagraphLayer', 'annotationLayer'] });
    expect(page.text?.length).toBeGreaterThan(20);
    expect(page.userSelect).not.toBe('none');
    expect(page.inked).toBeGreaterThan(100);
    expect(await h.page.evaluate(() => window.layouts.relocations.map((r) => [r.reason, r.index, r.fraction, r.size]))).toEqual([['page', 0, 0, 1]]);
  });

  test('the current page shows its picture before its neighbours start loading', async () => {
    const h = await layoutsReady(await open());
    const base64 = await fixture64('pages-300.pdf');
    const order = await h.page.evaluate(async (base64) => {
      const book = await window.layouts.pdf(base64);
      const seen: string[] = [];
      const opening = window.layouts.open('vox-pdf', book as never, {}, { index: 5 });
      const page = () => window.layouts.el?.shadowRoot?.querySelector('.page[data-index="5"]');
      for (let i = 0; i < 2000 && seen.length < 2; i++) {
        if (!seen.includes('picture') && page() && !page()!.classList.contains('loading')) seen.push('picture');
        if (!seen.includes('neighbour') && window.layouts.loads.some((index) => index !== 5)) seen.push('neighbour');
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      await opening;
      return seen;
    }, base64);
    expect(order).toEqual(['picture', 'neighbour']);
  });

  test('only the pages kept near the current one animate their loading look', async () => {
    const h = await layoutsReady(await open());
    const base64 = await fixture64('pages-300.pdf');
    const looks = await h.page.evaluate(async (base64) => {
      const book = await window.layouts.pdf(base64);
      await window.layouts.open('vox-pdf', book as never, {}, { index: 5 });
      const pages = [...window.layouts.el!.shadowRoot!.querySelectorAll<HTMLElement>('.page')];
      const far = pages[200]!;
      return { near: pages.filter((p) => p.classList.contains('near')).map((p) => Number(p.dataset.index)), far: [far.classList.contains('loading'), getComputedStyle(far).animationName] };
    }, base64);
    expect(looks.near).toContain(5);
    expect(looks.near.length).toBeLessThan(10);
    expect(looks.far).toEqual([true, 'none']);
  });

  test('a turn shows the drawn neighbour as it is, and only pages with a frame are boxes of their own', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'pages-300.pdf', {}, 5);
    const turn = await h.page.evaluate(async () => {
      const el = window.layouts.el as Pdf;
      const pages = [...el.shadowRoot!.querySelectorAll<HTMLElement>('.page')];
      const drawn = (i: number) => !pages[i]!.classList.contains('loading') && window.layouts.renders.some((r) => r.index === i && r.end > 0);
      for (let i = 0; i < 400 && !drawn(6); i++) await new Promise((resolve) => setTimeout(resolve, 25));
      const rendersOf6 = window.layouts.renders.filter((r) => r.index === 6).length;
      await el.next();
      const position = (i: number) => getComputedStyle(pages[i]!).position;
      return {
        index: el.index,
        loading: pages[6]!.classList.contains('loading'),
        drawnAgain: window.layouts.renders.filter((r) => r.index === 6).length > rendersOf6,
        // A positioned box is a layer: a thousand of them made every scroll walk them all.
        positions: [position(6), position(200)],
      };
    });
    expect(turn).toEqual({ index: 6, loading: false, drawnAgain: false, positions: ['relative', 'static'] });
  });

  test('the CJK page is drawn from its character map', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'cjk.pdf');
    expect((await drawnPage(h, 0)).inked).toBeGreaterThan(50);
  });

  test('continuous scroll through 300 pages keeps only the current page and its neighbours', { timeout: 240_000 }, async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'pages-300.pdf');
    const result = await h.page.evaluate(async () => {
      const el = window.layouts.el as Pdf;
      const view = el.shadowRoot!.getElementById('container')!;
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      const outside: string[] = [];
      let most = 0;
      const check = () => {
        const live = window.layouts.livePages();
        most = Math.max(most, live.length);
        const bad = live.filter((i) => Math.abs(i - el.index) > 1);
        if (bad.length) outside.push(`${el.index}: ${live.join(',')}`);
      };
      while (view.scrollTop + view.clientHeight < view.scrollHeight - 1) {
        view.scrollTop += 1000;
        await frame();
        check();
      }
      // Pages are released after the scroll settles: wait for that state, not for a time.
      for (let waited = 0; waited < 30_000 && window.layouts.livePages().join() !== '298,299'; waited += 100) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      check();
      return { outside, most, last: el.index, live: window.layouts.livePages() };
    });
    expect(result.outside).toEqual([]);
    expect(result.most).toBeLessThanOrEqual(3);
    expect(result.last).toBe(299);
    expect(result.live).toEqual([298, 299]);
  });

  test('the reading page keeps its own neighbourhood alive', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'pages-300.pdf', {}, 150);
    const live = await h.page.evaluate(async () => {
      (window.layouts.el as Pdf).setPdfReadingPage(40);
      await new Promise((resolve) => setTimeout(resolve, 500));
      return window.layouts.livePages();
    });
    expect(live).toEqual([39, 40, 41, 149, 150, 151]);
  });

  test('a scroll after user input reports "user-scroll", a scripted one "scroll"', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'pages-300.pdf');
    // Scrolls within 500 ms of the renderer's own count as its own.
    await h.page.waitForTimeout(700);
    await h.page.mouse.move(500, 350);
    for (let i = 0; i < 8; i++) await h.page.mouse.wheel(0, 300);
    const recent = await h.page.evaluate(() => (window.layouts.el as Pdf).hasRecentUserScroll());
    await h.page.waitForFunction(() => window.layouts.relocations.length > 1);
    // What the wheel moved reports as the user's; on a slow machine the last
    // frames may come after the user window and report "scroll".
    const first = await h.page.evaluate(() => window.layouts.relocations[1]!.reason);
    expect({ first, recent }).toEqual({ first: 'user-scroll', recent: true });

    const scripted = await h.page.evaluate(async () => {
      // Quiet for longer than the user window before the scripted scroll.
      let seen = -1;
      while (seen !== window.layouts.relocations.length) {
        seen = window.layouts.relocations.length;
        await new Promise((resolve) => setTimeout(resolve, 1100));
      }
      const count = window.layouts.relocations.length;
      const view = window.layouts.el!.shadowRoot!.getElementById('container')!;
      view.scrollTop += 5000;
      while (window.layouts.relocations.length === count) await new Promise((resolve) => setTimeout(resolve, 20));
      await (window.layouts.el as Pdf).goTo({ index: 200 });
      return window.layouts.relocations.slice(count).map((r) => [r.reason, r.index]);
    });
    expect(scripted[0]![0]).toBe('scroll');
    expect(scripted.at(-1)).toEqual(['page', 200]);
  });

  test('paginated flow with two columns shows double pages and turns by spreads', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'text.pdf', { flow: 'paginated', 'max-column-count': '2' });
    const first = await visiblePages(h);
    expect(first.map((p) => p.index)).toEqual([0, 1]);
    expect(first[1]!.left).toBeGreaterThan(first[0]!.left);
    expect(first[1]!.top).toBe(first[0]!.top);
    await h.page.evaluate(() => (window.layouts.el as Pdf).next());
    expect((await visiblePages(h)).map((p) => p.index)).toEqual([2]);
    await h.page.evaluate(() => (window.layouts.el as Pdf).prev());
    expect((await visiblePages(h)).map((p) => p.index)).toEqual([0, 1]);
    expect(await h.page.evaluate(() => window.layouts.relocations.map((r) => r.index))).toEqual([0, 2, 0]);
  });

  test('Ctrl and the wheel zoom by steps; renders of one page never overlap', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'text.pdf');
    await drawnPage(h, 0);
    await h.page.mouse.move(300, 300);
    await h.page.keyboard.down('Control');
    for (let i = 0; i < 6; i++) {
      await h.page.mouse.wheel(0, -100);
      await h.page.waitForTimeout(i % 2 ? 250 : 40);
    }
    await h.page.keyboard.up('Control');
    const read = () =>
      h.page.evaluate(() => ({
        zooms: window.layouts.zooms,
        factor: (window.layouts.el as Pdf).zoomFactor,
        renders: window.layouts.renders.map((r) => ({ ...r })),
      }));
    // the last step's zoom is reported and drawn again once the view settles
    await expect
      .poll(async () => {
        const r = await read();
        return r.zooms.at(-1) === Math.round(r.factor * 100) && r.factor > 1.2 && r.renders.length > 1;
      }, { timeout: 20_000 })
      .toBe(true);
    const result = await read();
    for (const index of new Set(result.renders.map((r) => r.index))) {
      const spans = result.renders.filter((r) => r.index === index);
      for (let i = 1; i < spans.length; i++) expect(spans[i]!.start).toBeGreaterThanOrEqual(spans[i - 1]!.end);
    }
  });

  test('a drag pans the zoomed view and swallows its click; a plain click goes through', async () => {
    const h = await layoutsReady(await open());
    await openPdf(h, 'text.pdf', { zoom: '3' });
    await drawnPage(h, 0);
    await h.page.evaluate(() => {
      const doc = window.layouts.el!.shadowRoot!.querySelector('iframe')!.contentDocument!;
      (window as { clicks?: number }).clicks = 0;
      doc.addEventListener('click', () => ((window as { clicks?: number }).clicks! += 1));
    });
    const scroll = () => h.page.evaluate(() => window.layouts.el!.shadowRoot!.getElementById('container')!.scrollLeft);
    const clicks = () => h.page.evaluate(() => (window as { clicks?: number }).clicks);
    // A spot on the page picture, away from any text.
    const spot = await h.page.evaluate(() => {
      const frame = window.layouts.el!.shadowRoot!.querySelector('iframe')!;
      const box = frame.getBoundingClientRect();
      for (let y = 300; y < 600; y += 10) {
        for (let x = 300; x < 700; x += 10) {
          const hit = frame.contentDocument!.elementFromPoint(x - box.left, y - box.top);
          if (hit && !hit.closest('.textLayer span, a')) return { x, y };
        }
      }
      return null;
    });
    expect(spot).not.toBeNull();
    const { x, y } = spot!;
    const before = await scroll();
    await h.page.mouse.move(x, y);
    await h.page.mouse.down();
    for (let i = 1; i <= 5; i++) await h.page.mouse.move(x - 20 * i, y);
    await h.page.mouse.up();
    expect(Math.round((await scroll()) - before)).toBe(100);
    expect(await clicks()).toBe(0);
    await h.page.mouse.click(x - 100, y);
    expect(await clicks()).toBe(1);
  });

  const POLICY = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'none'; object-src 'none'; img-src blob: data:; media-src blob: data:; font-src blob: data:; style-src blob: 'unsafe-inline'; base-uri 'none'; form-action 'none'">`;
  test.each([
    ['never sanitised', ''],
    ['policy-first but never sanitised', POLICY],
  ])('a %s page document gets no scripts and counts as unavailable', async (_name, head) => {
    const h = await layoutsReady(await open());
    const markup = `<html><head>${head}</head><body><p>x</p><script>window.top.__bookCanary = 1</script></body></html>`;
    const result = await h.page.evaluate(async (markup) => {
      await window.layouts.open('vox-pdf', window.layouts.fixedBook([{ markup, sanitize: false }]));
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { sandbox: window.layouts.el!.shadowRoot!.querySelector('iframe')?.getAttribute('sandbox') ?? null, canary: (window as { __bookCanary?: unknown }).__bookCanary };
    }, markup);
    // The frame is dropped again once its document proves out of reach.
    expect(result.canary).toBeUndefined();
    expect(result.sandbox === null || result.sandbox === '').toBe(true);
    expect(h.console.some((line) => line.includes('PDF page document is unavailable'))).toBe(true);
  });
});
