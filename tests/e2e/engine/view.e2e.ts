import { describe, expect, test } from 'vitest';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { useEngineHarness, type EngineHarness } from './server.ts';

const base64 = async (name: string) => Buffer.from(await fixtureBytes(name)).toString('base64');

// A section of `n` one-column pages: each paragraph starts a column.
const pages = (n: number, section: number) =>
  Array.from({ length: n }, (_, i) => `<p id="p${section}-${i}" style="break-before: column">Section ${section} page ${i + 1}.</p>`).join('');

async function viewPage(open: () => Promise<EngineHarness>): Promise<EngineHarness> {
  const h = await open();
  await h.page.goto(`${h.origin}/tests/e2e/engine/harness/view.html`);
  await h.page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  return h;
}

const openFixture = async (h: EngineHarness, name: string) =>
  h.page.evaluate(([data, name]) => window.viewHarness.openFile(data, name), [await base64(name), name] as const);

const eventsOf = (h: EngineHarness, type: string) =>
  h.page.evaluate((type) => window.viewHarness.events.filter((e) => e.type === type).map((e) => e.detail), type);

// Loads less unloads per section of the next book opened, as `window.held`:
// tells when the shown and read-ahead sections have settled.
const countHolds = (h: EngineHarness) =>
  h.page.evaluate(() => {
    const held = new Map<number, number>();
    (window as unknown as { held: typeof held }).held = held;
    window.viewHarness.prepare = (book) =>
      book.sections.forEach((section, i) => {
        const { load, unload } = section;
        section.load = async () => {
          held.set(i, (held.get(i) ?? 0) + 1);
          return load.call(section);
        };
        section.unload = () => {
          held.set(i, held.get(i)! - 1);
          unload!.call(section);
        };
      });
  });

describe('vox-view in Chromium', () => {
  const { open } = useEngineHarness();

  test.each([
    ['epub3.epub', 'vox-paginator'],
    ['epub-fxl-ltr.epub', 'vox-fxl'],
    ['kf8.azw3', 'vox-paginator'],
    ['mobi6-palmdoc.mobi', 'vox-paginator'],
    ['book.fb2', 'vox-paginator'],
    ['comic.cbz', 'vox-fxl'],
    ['text.pdf', 'vox-pdf'],
  ])('%s opens in %s and its first position resolves back', async (name, renderer) => {
    const h = await viewPage(open);
    const first = await openFixture(h, name);
    expect(await h.page.evaluate(() => window.viewHarness.view!.renderer!.localName)).toBe(renderer);
    expect(first.cfi).toMatch(/^epubcfi\(/);
    expect(first.startFraction).toBe(0);
    const back = await h.page.evaluate(async (cfi) => {
      const { view, doc } = window.viewHarness;
      const { index, anchor } = (await view!.resolveNavigation(cfi))!;
      const found = typeof anchor === 'function' ? anchor(doc()!) : anchor;
      return { index, shown: view!.renderer!.getContents()[0]!.index, anchor: found === null || found === undefined ? null : typeof found };
    }, first.cfi as string);
    expect(back.index).toBe(back.shown);
    expect(back.anchor).not.toBeNull();
    expect(h.errors).toEqual([]);
  });

  test.each(['kf8.azw3', 'mobi6-palmdoc.mobi', 'book.fb2', 'comic.cbz', 'text.pdf'])('every section CFI of %s names its section', async (name) => {
    const h = await viewPage(open);
    await openFixture(h, name);
    const indices = await h.page.evaluate(() => {
      const view = window.viewHarness.view!;
      return view.book!.sections.map((_, i) => view.resolveCFI(view.getCFI(i)).index);
    });
    expect(indices.length).toBeGreaterThan(1);
    expect(indices).toEqual(indices.map((_, i) => i));
  });

  test('goToFraction(startFraction) returns to every page of a three-section book', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [pages(3, 0), pages(2, 1), pages(4, 2)]);
    await h.page.evaluate(() => window.viewHarness.view!.renderer!.setAttribute('max-column-count', '1'));
    const result = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      const renderer = view.renderer as unknown as { page: number; atEnd: boolean };
      await view.goTo(0);
      const seen: { start: number; index: number; page: number }[] = [];
      for (let i = 0; i < 20; i++) {
        const loc = view.lastLocation!;
        seen.push({ start: loc.startFraction!, index: loc.section!.current, page: renderer.page });
        if (renderer.atEnd) break;
        await view.next();
      }
      const back = [];
      for (const { start } of [...seen].reverse()) {
        await view.goToFraction(start);
        back.push({ start: view.lastLocation!.startFraction!, index: view.lastLocation!.section!.current, page: renderer.page });
      }
      return { seen, back: back.reverse() };
    });
    expect(result.seen).toHaveLength(9);
    expect(result.back).toEqual(result.seen);
  });

  // Page turns reuse the boxes of an unchanged document; a change must not leave them stale.
  test.each([
    ['a page is inserted before', 'Section 0 page 2.'],
    ['the first page is hidden', 'Section 0 page 4.'],
  ])('the page turned to just after %s shows the new layout', async (change, text) => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [pages(4, 0)]);
    await h.page.evaluate(() => window.viewHarness.view!.renderer!.setAttribute('max-column-count', '1'));
    const shown = await h.page.evaluate(async (change) => {
      const { view, doc } = window.viewHarness;
      const range = () => view!.lastLocation!.range!.toString().trim();
      await view!.goTo(0);
      await view!.next();
      const before = range();
      const d = doc()!;
      if (change.includes('inserted')) d.body.insertAdjacentHTML('afterbegin', '<p style="break-before: column">Inserted.</p>');
      else d.getElementById('p0-0')!.style.display = 'none';
      // at once, before any observer of the frame has run
      void view!.next();
      return { before, after: range() };
    }, change);
    expect(shown).toEqual({ before: 'Section 0 page 2.', after: text });
  });

  // The fixed-size renderers report whole pages: each page's start fraction brings it back.
  test.each(['epub-fxl-ltr.epub', 'comic.cbz', 'text.pdf'])('goToFraction(startFraction) returns to each page of %s', async (name) => {
    const h = await viewPage(open);
    await openFixture(h, name);
    const result = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      const shown = () => ({ index: view.lastLocation!.section!.current, start: view.lastLocation!.startFraction! });
      const seen = [];
      for (let i = 0; i < view.book!.sections.length; i++) {
        await view.goTo(i);
        seen.push(shown());
      }
      const back = [];
      for (const { start } of [...seen].reverse()) {
        await view.goToFraction(start);
        back.push(shown());
      }
      return { seen, back: back.reverse() };
    });
    expect(new Set(result.seen.map((s) => s.index)).size).toBeGreaterThan(1);
    expect(result.back).toEqual(result.seen);
    expect(h.errors).toEqual([]);
  });

  test('links: outside addresses reach the opener only over http and https and only when not cancelled', async () => {
    const h = await viewPage(open);
    const body = `<p><a id="web" href="https://example.test/page">web</a> <a id="mail" href="mailto:a@example.test">mail</a>
      <a id="js" href="#x">js</a> <a id="file" href="#y">file</a> <a id="in" href="s1.html#target">in</a></p>`;
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [body, '<p id="target">there</p>']);
    // the sanitiser drops these schemes; they are put back to see the view refuse them too
    await h.page.evaluate(() => {
      const doc = window.viewHarness.doc()!;
      doc.getElementById('js')!.setAttribute('href', 'javascript:top.__linkCanary=1');
      doc.getElementById('file')!.setAttribute('href', 'file:///etc/hostname');
      window.viewHarness.view!.addEventListener('external-link', (e) => {
        if ((window as { __cancel?: boolean }).__cancel) e.preventDefault();
      });
    });
    const frame = h.page.frameLocator('vox-paginator :not(.spare) > iframe');
    const popups: unknown[] = [];
    h.page.context().on('page', (p) => popups.push(p));
    await h.page.evaluate(() => ((window as { __cancel?: boolean }).__cancel = true));
    await frame.locator('#web').click();
    await h.page.evaluate(() => ((window as { __cancel?: boolean }).__cancel = false));
    for (const id of ['#mail', '#js', '#file', '#web']) await frame.locator(id).click();
    await h.page.waitForTimeout(300);
    const opened = await h.page.evaluate(() => window.viewHarness.shell.callsOf('opener:open_url').map((c) => c.payload));
    expect(opened).toEqual([{ url: 'https://example.test/page' }]);
    expect((await eventsOf(h, 'external-link')).map((d) => d.href)).toEqual([
      'https://example.test/page',
      'mailto:a@example.test',
      'javascript:top.__linkCanary=1',
      'file:///etc/hostname',
      'https://example.test/page',
    ]);
    expect(await h.page.evaluate(() => (window as { __linkCanary?: unknown }).__linkCanary)).toBeUndefined();
    expect(popups).toEqual([]);
    expect(h.console.filter((line) => line.startsWith('Not opening a book link'))).toHaveLength(3);
    expect(h.requests.filter((r) => !new URL(r.url()).host.startsWith('127.0.0.1') && !r.url().startsWith('blob:'))).toEqual([]);

    await frame.locator('#in').click();
    await h.page.waitForFunction(() => window.viewHarness.view!.lastLocation?.section?.current === 1);
    expect((await eventsOf(h, 'link')).map((d) => d.href)).toEqual(['s1.html#target']);
  });

  test('history goes back and forward between the places gone to', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [pages(2, 0), pages(2, 1), pages(2, 2)]);
    const shown = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      const index = () => view.lastLocation!.section!.current;
      // a history step shows its place asynchronously: wait for the view to leave this one
      const step = (go: () => void) => {
        const from = index();
        go();
        return window.viewHarness.until(() => index() !== from);
      };
      await view.goTo(2);
      await view.goTo('s1.html#p1-1');
      const out = [index()];
      await step(() => view.history.back());
      out.push(index());
      await step(() => view.history.back());
      out.push(index());
      await step(() => view.history.forward());
      out.push(index(), Number(view.history.canGoForward));
      return out;
    });
    expect(shown).toEqual([1, 2, 0, 2, 1]);
  });

  test.each(['epub3.epub', 'epub2.epub', 'kf8.azw3', 'mobi6-palmdoc.mobi', 'book.fb2'])(
    'searching %s again reads the kept text and finds what the document walk finds',
    async (name) => {
      const h = await viewPage(open);
      await openFixture(h, name);
      const found = await h.page.evaluate(async () => {
        const { view, modules } = window.viewHarness;
        const v = view!;
        // an EPUB's first search inflates its sections in a worker; the walk reads them here
        let workers = 0;
        const PageWorker = window.Worker;
        window.Worker = class extends PageWorker {
          constructor(...args: ConstructorParameters<typeof Worker>) {
            super(...args);
            workers++;
          }
        };
        const hitsOf = async (records: AsyncIterable<unknown>) => {
          const hits: unknown[] = [];
          for await (const r of records) if (r && typeof r === 'object' && 'subitems' in r) hits.push(...(r as { subitems: unknown[] }).subitems);
          return hits;
        };
        // documents read by a search of the view once its first search is done
        let reads = 0;
        let counting = false;
        for (const section of v.book!.sections) {
          const create = section.createDocument?.bind(section);
          if (create) section.createDocument = () => (counting && reads++, create());
        }
        const cases: [string, Record<string, boolean>][] = [
          ['e', { matchCase: true, matchDiacritics: true }],
          ['the', {}],
          ['in', { matchWholeWords: true }],
        ];
        const out = [];
        for (const [query, options] of cases) {
          const matcher = modules.search.searchMatcher(modules.textWalker.textWalker, { defaultLocale: v.language.canonical, ...options });
          const walked = await hitsOf(modules.search.searchBook({ sections: v.book!.sections }, matcher, { query, cfiOf: (i, range) => v.getCFI(i, range) }));
          counting = out.length > 0;
          const first = await hitsOf(v.search({ query, ...options }));
          counting = true;
          const again = await hitsOf(v.search({ query, ...options }));
          counting = false;
          out.push({ walked, first, again });
        }
        window.Worker = PageWorker;
        return { out, reads, workers };
      });
      expect(found.reads).toBe(0);
      expect(found.workers > 0).toBe(name.endsWith('.epub'));
      expect(found.out.reduce((n, c) => n + c.walked.length, 0)).toBeGreaterThan(0);
      for (const { walked, first, again } of found.out) {
        expect(first).toEqual(walked);
        expect(again).toEqual(walked);
      }
      expect(h.errors).toEqual([]);
    },
  );

  test('a search left after its first section stops its read-ahead, and the next one finds everything', async () => {
    const h = await viewPage(open);
    await openFixture(h, 'epub2.epub');
    const counts = await h.page.evaluate(async () => {
      const v = window.viewHarness.view!;
      const count = async (stopAfter = Infinity) => {
        let hits = 0;
        let records = 0;
        for await (const r of v.search({ query: 'e' })) {
          if (r && typeof r === 'object' && 'subitems' in r) hits += r.subitems.length;
          if (++records >= stopAfter) break;
        }
        return hits;
      };
      await count(1);
      return [await count(), await count()];
    });
    expect(counts[0]).toBeGreaterThan(0);
    expect(counts[1]).toBe(counts[0]);
    expect(h.errors).toEqual([]);
  });

  test('a section whose text is forgotten is read again by the next search', async () => {
    const h = await viewPage(open);
    await openFixture(h, 'epub3.epub');
    const counts = await h.page.evaluate(async () => {
      const v = window.viewHarness.view!;
      const count = async () => {
        let hits = 0;
        for await (const r of v.search({ query: 'zebra' })) if (r && typeof r === 'object' && 'subitems' in r) hits += r.subitems.length;
        return hits;
      };
      const before = await count();
      const section = v.book!.sections[0]!;
      const create = section.createDocument!.bind(section);
      // as a translation inserted into the section's documents would
      const changed = async () => {
        const doc = await create();
        doc.body.append(doc.createTextNode(' zebra '));
        return doc;
      };
      // a search reads the section's outline, or its document where it has none
      section.createDocument = changed;
      section.createOutline = changed;
      const kept = await count();
      v.forgetSectionText(0);
      return [before, kept, await count()];
    });
    expect(counts).toEqual([0, 0, 1]);
  });

  test('a drawn annotation, clicked, is shown, with the badge flag on its badge; search hits are outlines', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), ['<p id="a">Some words to note here.</p><p id="b">Other text.</p>']);
    const drawn = await h.page.evaluate(async () => {
      const { view, doc, modules } = window.viewHarness;
      const d = doc()!;
      const range = d.createRange();
      range.selectNodeContents(d.getElementById('a')!);
      const value = view!.getCFI(0, range);
      view!.addEventListener('draw-annotation', (e) => {
        const { draw } = (e as CustomEvent).detail;
        draw(modules.overlayer.Overlayer.highlight, { color: 'yellow', tailBadge: true });
      });
      const answer = await view!.addAnnotation({ value });
      for await (const record of view!.search({ query: 'Other', index: 0 })) void record;
      const last = [...range.getClientRects()].at(-1)!;
      const frame = view!.renderer!.shadowRoot!.querySelector('iframe')!.getBoundingClientRect();
      // the badge sits at the end of the last line, above it
      return { value, answer, badge: { x: frame.left + last.right + 8, y: frame.top + Math.max(last.top, 16) - 8 } };
    });
    expect(drawn.answer).toEqual({ index: 0, label: '' });
    const frame = h.page.frameLocator('vox-paginator :not(.spare) > iframe');
    // inside the words: the drawing covers the text, not the paragraph's box
    await frame.locator('#a').click({ position: { x: 5, y: 5 } });
    await h.page.mouse.click(drawn.badge.x, drawn.badge.y);
    await frame.locator('#b').click({ position: { x: 5, y: 5 } });
    const shown = await eventsOf(h, 'show-annotation');
    const text = 'Some words to note here.';
    expect(shown).toEqual([
      { value: drawn.value, index: 0, range: text },
      { value: drawn.value, index: 0, range: text, badge: true },
    ]);
    const outlines = await h.page.evaluate(() =>
      [...window.viewHarness.view!.shadowRoot!.querySelector('vox-paginator')!.shadowRoot!.querySelectorAll('svg g[fill="none"]')].length,
    );
    expect(outlines).toBe(1);
  });

  test('speech marks: the view tells the generator when its target is in view and the word highlight is drawn', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), ['<p>Hello brave new world.</p>', '<p>Next section.</p>']);
    const result = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      const doc = window.viewHarness.doc()!;
      const seen: { intersecting: boolean; sectionIndex?: number }[] = [];
      const listen = (d: Document) =>
        d.addEventListener('tts-target-intersecting', (e) => seen.push((e as CustomEvent).detail));
      listen(doc);
      const tts = view.initTTS('word')!;
      const same = view.initTTS('word') === tts;
      const ssml = tts.start() ?? '';
      const range = tts.setMark('1')!;
      await window.viewHarness.until(() => seen.length > 0);
      const remove = tts.setHighlightWordsByRange(range, { charIndex: 0, charLength: 5, plainText: 'brave' });
      const svg = view.shadowRoot!.querySelector('vox-paginator')!.shadowRoot!.querySelector('svg')!;
      const drawn = [...svg.querySelectorAll('g')].some((g) => g.getAttribute('fill') === 'rgba(107,121,251,0.4)');
      remove?.();
      view.addEventListener('load', (e) => listen((e as CustomEvent).detail.doc), { once: true });
      await view.goTo(1);
      return { same, ssml, word: range.toString(), drawn, seen: seen.map((s) => [s.intersecting, s.sectionIndex]) };
    });
    expect(result.same).toBe(true);
    expect(result.ssml).toContain('<mark name="1"/>');
    expect(result.word).toBe('brave');
    expect(result.drawn).toBe(true);
    expect(result.seen[0]).toEqual([true, 0]);
    expect(result.seen.at(-1)).toEqual([false, 1]);
  });

  test('speech marks: a page turned past the spoken text tells the generator it went before the view', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [pages(3, 0)]);
    await h.page.evaluate(() => window.viewHarness.view!.renderer!.setAttribute('max-column-count', '1'));
    const seen = await h.page.evaluate(async () => {
      const view = window.viewHarness.view!;
      await view.goTo(0);
      const events: { intersecting: boolean; dir?: string }[] = [];
      window.viewHarness.doc()!.addEventListener('tts-target-intersecting', (e) => events.push((e as CustomEvent).detail));
      const tts = view.initTTS('sentence')!;
      tts.start();
      tts.setMark('0');
      await window.viewHarness.until(() => events.length > 0);
      await view.next();
      await window.viewHarness.until(() => events.at(-1)?.intersecting === false);
      return events.map(({ intersecting, dir }) => ({ intersecting, dir }));
    });
    expect(seen.at(-1)).toEqual({ intersecting: false, dir: 'before' });
  });

  test('speech marks: a section made ready ahead is told to the generator only once it is shown', async () => {
    const h = await viewPage(open);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [0, 1, 2].map((s) => pages(2, s)));
    const told = await h.page.evaluate(async () => {
      const { until, events } = window.viewHarness;
      const view = window.viewHarness.view!;
      const tts = view.initTTS('sentence')!;
      tts.start();
      const calls: number[] = [];
      const fire = tts.fireTtsTargetIntersecting.bind(tts);
      tts.fireTtsTargetIntersecting = (state, remember) => {
        calls.push(state.sectionIndex ?? -1);
        fire(state, remember);
      };
      await view.readAhead('s2.html');
      await until(() => events.some((e) => e.type === 'load' && e.detail.index === 2));
      const ahead = [...calls];
      await view.goTo('s2.html');
      await until(() => calls.includes(2));
      return { ahead, shown: calls };
    });
    expect(told.ahead).not.toContain(2);
    expect(told.shown.filter((i) => i === 2)).toHaveLength(1);
  });

  test('sections turned and jumped past let go of their blob URLs, and come back whole', { timeout: 60_000 }, async () => {
    const h = await viewPage(open);
    await countHolds(h);
    await openFixture(h, 'epub-2000-sections.epub');
    const out = await h.page.evaluate(async () => {
      const { until, liveBlobURLs } = window.viewHarness;
      const held = (window as unknown as { held: Map<number, number> }).held;
      const v = window.viewHarness.view!;
      const index = () => v.lastLocation!.section!.current;
      const holding = () => [...held].filter(([, n]) => n !== 0).sort(([a], [b]) => a - b).map(([i, n]) => (n === 1 ? `${i}` : `${i}x${n}`)).join();
      const settle = (want: string) => until(() => holding() === want, 20_000).catch(() => Promise.reject(new Error(`held ${holding()}, not ${want}`)));
      // the blank frame kept for the next load holds a URL only while it loads
      const spareLoaded = () =>
        until(() => {
          const doc = v.renderer!.shadowRoot!.querySelector<HTMLIFrameElement>('.spare > iframe')?.contentDocument;
          return !!doc && doc.URL.startsWith('blob:') && doc.readyState === 'complete';
        });
      await settle('0,1');
      await spareLoaded();
      const start = liveBlobURLs();
      for (let turn = 0; turn < 5; turn++) {
        const from = index();
        await v.next();
        await until(() => index() !== from);
      }
      await v.goTo(1000);
      await settle('999,1000,1001');
      await v.goTo(3);
      await settle('2,3,4');
      const heading = v.renderer!.getContents()[0]!.doc.querySelector('h2')?.textContent;
      await v.goTo(0);
      await settle('0,1');
      await spareLoaded();
      return { start, end: liveBlobURLs(), heading };
    });
    expect(out.end).toBe(out.start);
    expect(out.heading).toBe('Section 4');
    expect(h.errors).toEqual([]);
  });

  test('a section pointed at is shown from the frame made ready for it; one not gone to, or made for other styles, is let go', async () => {
    const h = await viewPage(open);
    await countHolds(h);
    await h.page.evaluate((bodies) => window.viewHarness.openSections(bodies), [0, 1, 2, 3, 4, 5].map((s) => pages(3, s)));
    const out = await h.page.evaluate(async () => {
      const { until, events, liveBlobURLs } = window.viewHarness;
      const held = (window as unknown as { held: Map<number, number> }).held;
      const v = window.viewHarness.view!;
      const paginator = v.renderer! as NonNullable<typeof v.renderer> & { pages: number; setStyles(s: string): void };
      const holding = () => [...held].filter(([, n]) => n !== 0).map(([i, n]) => (n === 1 ? `${i}` : `${i}x${n}`)).sort().join();
      // the sections' frames, not the blank one kept for the next load
      const frames = () => [...paginator.shadowRoot!.querySelectorAll<HTMLIFrameElement>(':not(.spare) > iframe')];
      const text = (frame: HTMLIFrameElement | undefined) => frame?.contentDocument?.body?.textContent ?? '';
      const loads = (i: number) => events.filter((e) => e.type === 'load' && e.detail.index === i).length;
      const shown = () => paginator.getContents()[0]!;
      const ready = (i: number) => until(() => frames().length === 2 && text(frames()[1]).includes(`Section ${i} `) && loads(i) > 0);
      const settled = () => until(() => frames().length === 1 && holding() === '0,1');
      paginator.setAttribute('max-column-count', '1');
      await settled();
      const blobs = liveBlobURLs();
      const pagesBefore = paginator.pages;

      await v.readAhead('s4.html');
      await ready(4);
      const pagesBeside = paginator.pages;
      const preparedDoc = frames()[1]!.contentDocument;
      await v.goTo('s4.html');
      const used = { same: shown().doc === preparedDoc, index: shown().index, loads: loads(4), frames: frames().length, pages: paginator.pages };
      await v.next();
      const turned = v.lastLocation!.section!.current === 4 ? v.lastLocation!.range?.toString() : null;

      // the first is let go while its frame still loads
      await v.readAhead('s2.html');
      await v.readAhead('s5.html');
      await ready(5);
      await v.goTo('s0.html');
      await settled();
      const blobsAfter = liveBlobURLs();

      await v.readAhead('s3.html');
      await ready(3);
      const stale = frames()[1]!.contentDocument;
      paginator.setStyles('p { letter-spacing: 3px }');
      await v.goTo('s3.html');
      const restyled = {
        same: shown().doc === stale,
        text: text(frames()[0]).includes('Section 3 '),
        styled: [...shown().doc.querySelectorAll('style')].some((el) => el.textContent?.includes('letter-spacing')),
      };

      // pressed while its frame still loads: that frame is waited for, not loaded again
      const loadsBefore = loads(5);
      await v.readAhead('s5.html');
      const pending = frames()[1];
      await v.goTo('s5.html');
      const early = { same: frames().length === 1 && frames()[0] === pending, loads: loads(5) - loadsBefore };
      return { pagesBefore, pagesBeside, used, turned, blobs, blobsAfter, restyled, early };
    });
    // made ready beside the shown section without changing its pages, and shown as laid out
    expect(out.pagesBeside).toBe(out.pagesBefore);
    expect(out.used).toEqual({ same: true, index: 4, loads: 1, frames: 1, pages: 5 });
    expect(out.turned).toContain('Section 4 page 2');
    expect(out.blobsAfter).toBe(out.blobs);
    expect(out.restyled).toEqual({ same: false, text: true, styled: true });
    expect(out.early).toEqual({ same: true, loads: 1 });
    expect(h.errors).toEqual([]);
  });

  test('closing the view and the book leaves no blob URL behind', async () => {
    const h = await viewPage(open);
    const before = await h.page.evaluate(() => window.viewHarness.liveBlobURLs());
    await openFixture(h, 'epub3.epub');
    const counts = await h.page.evaluate(async () => {
      const { view } = window.viewHarness;
      const v = view!;
      for (let i = 0; i < v.book!.sections.length; i++) await v.goTo(i);
      const open = window.viewHarness.liveBlobURLs();
      const book = v.book!;
      v.close();
      book.destroy?.();
      await new Promise((r) => setTimeout(r, 100));
      return { open, after: window.viewHarness.liveBlobURLs(), renderer: !!v.shadowRoot!.querySelector('vox-paginator') };
    });
    expect(counts.open).toBeGreaterThan(before);
    expect(counts.after).toBe(before);
    expect(counts.renderer).toBe(false);
  });
});
