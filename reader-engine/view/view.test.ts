// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Book, ResolvedTarget, Section, TocItem } from '../model/index.ts';
import * as CFI from '../epubcfi/index.ts';
import { NavigationHistory, SectionProgress, View, type Location, type SearchRecord } from './index.ts';

vi.mock('../epubcfi/index.ts', async (original) => {
  const actual = await original<typeof import('../epubcfi/index.ts')>();
  return { ...actual, toRange: vi.fn(actual.toRange) };
});

const html = (body: string) => new DOMParser().parseFromString(`<html><head></head><body>${body}</body></html>`, 'text/html');

// Shows one jsdom document per section and reports what a renderer reports.
class StandInRenderer extends HTMLElement {
  docs: Document[] = [];
  shown = -1;
  goes: unknown[] = [];
  failOnDestroy = false;
  open(book: Book & { docs?: Document[] }) {
    this.docs = book.docs ?? [];
  }
  async goTo(target: { index: number; anchor?: unknown }) {
    this.goes.push(target);
    if (target.index !== this.shown) {
      this.shown = target.index;
      const doc = this.docs[target.index]!;
      this.dispatchEvent(new CustomEvent('load', { detail: { doc, index: target.index } }));
      this.dispatchEvent(new CustomEvent('create-overlayer', { detail: { doc, index: target.index, attach: (o: unknown) => (this.overlayer = o) } }));
    }
    this.relocate('navigation', 0, 1);
  }
  overlayer: unknown = null;
  relocate(reason: string, fraction: number, size: number, range: Range | null = null) {
    this.dispatchEvent(new CustomEvent('relocate', { detail: { reason, range, index: this.shown, fraction, size } }));
  }
  prev() {}
  next() {}
  getContents() {
    return this.shown < 0 ? [] : [{ index: this.shown, doc: this.docs[this.shown]!, overlayer: this.overlayer }];
  }
  getContainerWidth() {
    return 800;
  }
  destroy() {
    if (this.failOnDestroy) throw new Error('renderer broke');
  }
}
customElements.define('vox-paginator', StandInRenderer);
customElements.define('vox-fxl', class extends StandInRenderer {});
customElements.define('vox-pdf', class extends StandInRenderer {});

interface BookOptions {
  sizes?: number[];
  toc?: TocItem[];
  resolveHref?: (href: string) => ResolvedTarget | null;
}

function makeTestBook(bodies: string[], { sizes, toc = [], resolveHref }: BookOptions = {}): Book & { docs: Document[] } {
  const docs = bodies.map(html);
  const sections: Section[] = bodies.map((body, i) => ({
    id: `s${i}.html`,
    size: sizes?.[i] ?? body.length,
    load: () => `blob:s${i}`,
    createDocument: () => html(body),
    resolveHref: (href: string) => (href.startsWith('#') ? `s${i}.html${href}` : href),
  }));
  return {
    metadata: { title: 'test', language: 'en' },
    sections,
    docs,
    toc,
    splitTOCHref: (href: string) => href.split('#') as [string, string],
    getTOCFragment: (doc: Document, id: unknown) => doc.getElementById(String(id)),
    isExternal: (href: string) => /^[a-z][a-z0-9+.-]*:/i.test(href),
    resolveHref:
      resolveHref ??
      ((href: string) => {
        const [id, fragment] = href.split('#');
        const index = sections.findIndex((s) => s.id === id);
        return index < 0 ? null : { index, anchor: (doc: Document) => (fragment ? doc.getElementById(fragment) : null) };
      }),
  };
}

async function openView(book: Book) {
  const view = document.createElement('vox-view') as View;
  document.body.append(view);
  await view.open(book);
  const renderer = view.renderer as unknown as StandInRenderer;
  const relocations: Location[] = [];
  view.addEventListener('relocate', (e) => relocations.push((e as CustomEvent).detail));
  return { view, renderer, relocations };
}

// jsdom lays nothing out
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;

afterEach(() => {
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe('SectionProgress', () => {
  it.each([
    { sizes: [100, 0, 100], fraction: 0.5, section: [2, 0] },
    { sizes: [100, 100], fraction: 0.75, section: [1, 0.5] },
    { sizes: [0, 0, 0], fraction: 0.5, section: [0, 0] },
    { sizes: [100, 100], fraction: 0, section: [0, 0] },
    { sizes: [100, 100], fraction: 1, section: [1, 1] },
  ])('getSection($fraction) over $sizes', ({ sizes, fraction, section }) => {
    expect(new SectionProgress(sizes.map((size) => ({ size }))).getSection(fraction)).toEqual(section);
  });

  it('counts non-linear sections as empty and keeps an all-empty book at fraction 0', () => {
    const progress = new SectionProgress([{ size: 3000 }, { size: 3000, linear: 'no' }, { size: 3000 }]);
    expect(progress.sectionFractions).toEqual([0, 0.5, 0.5, 1]);
    expect(progress.getProgress(2, 0.5, 0.25)).toMatchObject({ fraction: 0.875, location: { current: 3, next: 3, total: 4 } });
    const empty = new SectionProgress([{ size: 0 }, { size: 0 }]);
    expect(empty.getProgress(1, 0.5, 0.5).fraction).toBe(0);
    expect(empty.sectionFractions).toEqual([0, 0, 1]);
  });
});

describe('NavigationHistory', () => {
  it('records two states of the same fraction once, and other states each time', () => {
    const history = new NavigationHistory();
    history.pushState({ fraction: 0.5 });
    history.pushState({ fraction: 0.5 });
    expect(history.states).toHaveLength(1);
    history.pushState('epubcfi(/6/2)');
    history.pushState({ fraction: 0.5 });
    history.pushState({ other: 1 });
    history.pushState({ other: 2 });
    expect(history.states).toHaveLength(5);
  });

  it('goes back and forward with popstate and drops the states after a new push', () => {
    const history = new NavigationHistory();
    const popped: unknown[] = [];
    history.addEventListener('popstate', (e) => popped.push((e as CustomEvent).detail.state));
    for (const state of ['a', 'b', 'c']) history.pushState(state);
    history.back();
    history.back();
    history.back();
    history.forward();
    expect(popped).toEqual(['b', 'a', 'b']);
    history.pushState('d');
    expect(history.states).toEqual(['a', 'b', 'd']);
    expect(history.canGoForward).toBe(false);
  });
});

describe('positions', () => {
  it('init without a position shows the first section and records fraction 0; page turns replace that state', async () => {
    const { view, renderer, relocations } = await openView(makeTestBook(['<p>one</p>', '<p>two</p>']));
    await view.init({ lastLocation: 'epubcfi(/6/40)', showTextStart: false });
    expect(renderer.goes).toEqual([{ index: 0, anchor: 0 }]);
    expect(view.history.states).toEqual([{ fraction: 0 }]);
    renderer.relocate('page', 0.5, 0.25);
    expect(view.history.states).toEqual([relocations.at(-1)!.cfi]);
  });

  it('reports fraction and startFraction, and fraction 0 for a book that counts nothing', async () => {
    const { renderer, relocations } = await openView(makeTestBook(['<p>a</p>', '<p>b</p>'], { sizes: [1000, 1000] }));
    await renderer.goTo({ index: 1 });
    renderer.relocate('page', 0.5, 0.25);
    expect(relocations.at(-1)).toMatchObject({ fraction: 0.875, startFraction: 0.75, section: { current: 1, total: 2 } });
    const empty = await openView(makeTestBook(['<p>a</p>', '<p>b</p>'], { sizes: [0, 0] }));
    await empty.renderer.goTo({ index: 1 });
    expect(empty.relocations.at(-1)).toMatchObject({ fraction: 0, startFraction: 0 });
  });

  it.each([
    { kind: 'fixed layout', book: { rendition: { layout: 'pre-paginated' } }, reason: 'page', size: 2, next: 2, replaced: true, tag: 'VOX-FXL' },
    { kind: 'PDF', book: { isPDF: true, rendition: { layout: 'pre-paginated' } }, reason: 'user-scroll', size: 0, next: 1, replaced: true, tag: 'VOX-PDF' },
    { kind: 'reflowable', book: {}, reason: 'user-scroll', size: 1, next: undefined, replaced: false, tag: 'VOX-PAGINATOR' },
  ])('$kind: the renderer, the next section shown and which reasons replace the history state', async ({ book, reason, size, next, replaced, tag }) => {
    const { view, renderer, relocations } = await openView({ ...makeTestBook(['<p>a</p>', '<p>b</p>', '<p>c</p>', '<p>d</p>']), ...book });
    expect(renderer.tagName).toBe(tag);
    await view.init({});
    renderer.relocate(reason, 0, size);
    const last = relocations.at(-1)!;
    expect(last.section?.next).toBe(next);
    expect(last.reason).toBe(book.isPDF ? reason : undefined);
    expect(view.history.states).toEqual([replaced ? last.cfi : { fraction: 0 }]);
  });

  it('a CFI of a book without its own resolver names the section it was made in', async () => {
    const { view } = await openView(makeTestBook(['<p>a</p>', '<p>b</p>', '<p>c</p>', '<p id="x">Hello world</p>']));
    const doc = html('<p id="x">Hello world</p>');
    const range = doc.createRange();
    range.setStart(doc.getElementById('x')!.firstChild!, 6);
    range.setEnd(doc.getElementById('x')!.firstChild!, 11);
    for (const index of [0, 1, 2, 3]) {
      expect(view.resolveCFI(view.getCFI(index)).index).toBe(index);
      expect(view.resolveCFI(view.getCFI(index, range)).index).toBe(index);
    }
    const { anchor } = view.resolveCFI(view.getCFI(3, range));
    expect(typeof anchor === 'function' && anchor(doc)?.toString()).toBe('world');
  });

  it('a strict conversion answering null goes straight to the all-translation fallback', async () => {
    const { view } = await openView(makeTestBook(['<p id="x">Hello world</p>']));
    const doc = html('<p id="x">Hello world</p>');
    const range = doc.createRange();
    range.setStart(doc.getElementById('x')!.firstChild!, 6);
    range.setEnd(doc.getElementById('x')!.firstChild!, 11);
    const { anchor } = view.resolveCFI(view.getCFI(0, range));
    vi.mocked(CFI.toRange).mockReturnValueOnce(null);
    const found = typeof anchor === 'function' ? (anchor(doc) as Range) : null;
    // the mixed fallback would have found the exact words
    expect(found?.collapsed).toBe(true);
    expect(found?.startContainer).toBe(doc.getElementById('x')!.firstChild);
    expect(found?.startOffset).toBe(0);
  });
});

describe('navigation failures and selection', () => {
  it('init, goTo and goToFraction log a renderer failure and answer nothing', async () => {
    const { view, renderer } = await openView(makeTestBook(['<p>one</p>', '<p>two</p>']));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderer.goTo = async () => {
      throw new Error('frame gone');
    };
    await expect(view.init({})).resolves.toBeUndefined();
    await expect(view.goTo(1)).resolves.toBeUndefined();
    await expect(view.goToFraction(0.5)).resolves.toBeUndefined();
    expect(errors.mock.calls.map(([text]) => text)).toEqual(['Could not go to {"fraction":0}', 'Could not go to 1', 'Could not go to {"fraction":0.5}']);
    expect(view.history.states).toEqual([{ fraction: 0 }]);
  });

  it('select goes through the renderer\'s own select where it has one', async () => {
    const { view, renderer } = await openView(makeTestBook(['<p>one</p>', '<p>two</p>']));
    await view.select(1);
    expect(renderer.goes.at(-1)).toMatchObject({ index: 1, select: true });
    const selected: unknown[] = [];
    (renderer as unknown as { select(target: unknown): void }).select = (target) => void selected.push(target);
    await view.select(0);
    expect(selected).toEqual([expect.objectContaining({ index: 0 })]);
    expect(renderer.goes).toHaveLength(1);
  });
});

describe('section load', () => {
  it.each([
    { language: 'ar', lang: 'ar', dir: 'rtl' },
    { language: 'ja', lang: 'ja', dir: null },
    { language: 'en', lang: 'fr', dir: 'ltr', own: 'fr' },
  ])('a $language book gives its documents lang $lang and dir $dir', async ({ language, lang, dir, own }) => {
    const book = makeTestBook(['<p>a</p>']);
    book.metadata.language = language;
    if (own) book.docs[0]!.documentElement.setAttribute('lang', own);
    const { view } = await openView(book);
    await view.init({});
    const root = book.docs[0]!.documentElement;
    expect([root.getAttribute('lang'), root.getAttribute('dir')]).toEqual([lang, dir]);
  });
});

describe('close', () => {
  it('removes the renderer and forgets the position even when its destroy throws', async () => {
    const { view, renderer } = await openView(makeTestBook(['<p>a</p>']));
    await view.init({});
    renderer.failOnDestroy = true;
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    view.close();
    expect(renderer.isConnected).toBe(false);
    expect(view.renderer).toBeNull();
    expect(view.lastLocation).toBeNull();
    expect(view.history.states).toEqual([]);
    expect(error).toHaveBeenCalled();
  });
});

describe('the media overlay and the cursor', () => {
  it('marks the spoken element and the playing document, and takes the marks away again', async () => {
    const player = Object.assign(new EventTarget(), { start: vi.fn(async () => {}), stop: vi.fn() });
    const book = {
      ...makeTestBook(['<p id="w0">one</p><p id="w1">two</p>']),
      media: { activeClass: '-vox-active', playbackActiveClass: '-vox-playing' },
      getMediaOverlay: () => player,
    };
    book.sections[0]!.mediaOverlay = { href: 's0.smil' };
    const { view } = await openView(book);
    await view.init({});
    await view.startMediaOverlay();
    expect(player.start).toHaveBeenCalledWith(0);
    const doc = book.docs[0]!;
    player.dispatchEvent(new CustomEvent('highlight', { detail: { text: 's0.html#w1' } }));
    await vi.waitFor(() => expect(doc.getElementById('w1')!.className).toBe('-vox-active'));
    expect(doc.documentElement.classList.contains('-vox-playing')).toBe(true);
    player.dispatchEvent(new CustomEvent('unhighlight', { detail: { text: 's0.html#w1' } }));
    expect(doc.getElementById('w1')!.className).toBe('');
    expect(doc.documentElement.classList.contains('-vox-playing')).toBe(false);
    view.close();
    expect(view.mediaOverlay).toBeNull();
    expect(player.stop).toHaveBeenCalled();
  });

  it('hides the cursor a second after the last move, only while autohide-cursor is set', async () => {
    vi.useFakeTimers();
    try {
      const { view } = await openView(makeTestBook(['<p>a</p>']));
      view.dispatchEvent(new MouseEvent('mousemove'));
      vi.advanceTimersByTime(2000);
      expect(view.style.cursor).toBe('');
      view.setAttribute('autohide-cursor', '');
      view.dispatchEvent(new MouseEvent('mousemove'));
      vi.advanceTimersByTime(999);
      expect(view.style.cursor).toBe('');
      vi.advanceTimersByTime(1);
      expect(view.style.cursor).toBe('none');
      view.dispatchEvent(new MouseEvent('mousemove'));
      expect(view.style.cursor).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('search', () => {
  it('yields progress per section with the result groups in between, then done', async () => {
    const bodies = ['<p>cat</p>', '<p>dog</p>', '<p>a cat and a cat</p>', '<p>bird</p>'];
    const toc = bodies.map((_, i) => ({ label: `Chapter ${i}`, href: `s${i}.html` }));
    const { view } = await openView(makeTestBook(bodies, { toc }));
    const records: SearchRecord[] = [];
    for await (const record of view.search({ query: 'cat' })) records.push(record);
    const shape = records.map((r) => (r === 'done' ? r : 'progress' in r ? r.progress : 'subitems' in r ? `${r.label}:${r.subitems.length}` : r));
    expect(shape).toEqual([0.25, 'Chapter 0:1', 0.5, 0.75, 'Chapter 2:2', 1, 'done']);
  });

  it('draws the hits of a shown section as outlines and takes them away on clear', async () => {
    const { view, renderer } = await openView(makeTestBook(['<p>cat and cat</p>']));
    await view.init({});
    const overlayer = renderer.overlayer as { add: (...a: unknown[]) => void; remove: (key: string) => void };
    const add = vi.spyOn(overlayer, 'add');
    const remove = vi.spyOn(overlayer, 'remove');
    const hits: unknown[] = [];
    for await (const record of view.search({ query: 'cat', index: 0 })) hits.push(record);
    expect(hits).toHaveLength(3);
    await vi.waitFor(() => expect(add).toHaveBeenCalledTimes(2));
    const { Overlayer } = await import('../overlayer/index.ts');
    expect(add.mock.calls.map((c) => [String(c[0]).startsWith('vox-search:epubcfi('), c[2]])).toEqual([
      [true, Overlayer.outline],
      [true, Overlayer.outline],
    ]);
    view.clearSearch();
    expect(remove).toHaveBeenCalledTimes(2);
  });
});

describe('links', () => {
  async function click(href: string, { cancel = false, opener = true, times = 1 } = {}) {
    const book = makeTestBook([`<p><a id="l" href="${href}"><span id="in">go</span></a></p>`, '<p id="note">note</p>']);
    const { view, renderer } = await openView(book);
    const opened: { url: string }[] = [];
    if (opener) view.openExternal = (url) => void opened.push({ url });
    await view.init({});
    const events: { type: string; href: string }[] = [];
    for (const type of ['external-link', 'link']) {
      view.addEventListener(type, (e) => {
        events.push({ type, href: (e as CustomEvent).detail.href });
        if (cancel) e.preventDefault();
      });
    }
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let taken = true;
    for (let i = 0; i < times; i++) {
      const clicked = new MouseEvent('click', { bubbles: true, cancelable: true });
      book.docs[0]!.getElementById('in')!.dispatchEvent(clicked);
      taken &&= clicked.defaultPrevented;
      await new Promise((r) => setTimeout(r, 0));
    }
    return { events, warn, renderer, taken, opened };
  }

  it.each([
    { href: 'http://example.test/a', opened: [{ url: 'http://example.test/a' }] },
    { href: 'https://example.test/b?q=1', opened: [{ url: 'https://example.test/b?q=1' }] },
    { href: 'https://example.test/c', cancel: true, opened: [] },
    { href: 'mailto:someone@example.test', opened: [], logged: true },
    { href: 'javascript:alert(1)', opened: [], logged: true },
    { href: 'file:///etc/passwd', opened: [], logged: true },
  ])('an outside link to $href (cancelled: $cancel)', async ({ href, cancel, opened, logged }) => {
    const open = vi.spyOn(window, 'open');
    const result = await click(href, { cancel });
    expect(result.taken).toBe(true);
    expect(result.events).toEqual([{ type: 'external-link', href }]);
    expect(result.opened).toEqual(opened);
    expect(open).not.toHaveBeenCalled();
    if (logged) expect(result.warn.mock.calls.flat().join(' ')).not.toContain(href);
    expect(result.warn).toHaveBeenCalledTimes(logged ? 1 : 0);
  });

  it('refuses outside links without an opener and says so once', async () => {
    const open = vi.spyOn(window, 'open');
    const result = await click('https://example.test/a', { opener: false, times: 2 });
    expect(result.taken).toBe(true);
    expect(result.opened).toEqual([]);
    expect(open).not.toHaveBeenCalled();
    expect(result.warn.mock.calls).toEqual([['Not opening a book link: the view has no link opener']]);
  });

  it('retries an inside link the book cannot resolve with its fragment alone', async () => {
    const { events, renderer } = await click('elsewhere.html#note');
    expect(events).toEqual([{ type: 'link', href: 's0.html#note' }]);
    expect(renderer.goes.at(-1)).toMatchObject({ index: 0 });
  });

  it('does not go to a cancelled inside link', async () => {
    const { events, renderer } = await click('s1.html#note', { cancel: true });
    expect(events).toEqual([{ type: 'link', href: 's1.html#note' }]);
    expect(renderer.shown).toBe(0);
  });
});
