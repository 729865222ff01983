// `vox-pdf`: the page documents of a PDF as one continuous scroll or as
// single or double pages, with only the pages near the current and the
// reading page alive.
import type { Book } from '../model/index.ts';
import { createPageFrame, parseViewport, readPageSource, shadowView, showInFrame, type PageSource } from '../fixed-layout/index.ts';
import { DragPan } from './drag.ts';
import { PageRender } from './page-render.ts';
import { bandOf, findParagraphTarget, readingAreaScroll, viewportFlags, type ParagraphTarget } from './reading-area.ts';
import { keepAliveSet, renderDelay } from './schedule.ts';
import { pageScale, stepZoom, type ZoomMode } from './zoom.ts';

export interface PdfTarget {
  index: number;
}

export interface ActiveParagraphViewportState {
  inView: boolean;
  inReadingArea: boolean;
  hasActiveCharacter: boolean;
  centered: boolean;
  dir: 'before' | 'after';
}

interface PageFrame {
  iframe: HTMLIFrameElement;
  doc: Document;
  source: PageSource;
  render: PageRender;
}

interface PageRecord {
  index: number;
  el: HTMLDivElement;
  width: number;
  height: number;
  frame: PageFrame | null;
  loading: Promise<void> | null;
  /** Settles once the load has drawn the page's picture, or has ended without one. */
  painted: Promise<void> | null;
  settlePainted: () => void;
  /** Drops a load still in progress, frame and all. */
  cancel: (() => void) | null;
  token: number;
  /** The box's display, width and height as last written. */
  box: string;
}

type PdfBookLike = Book & { pageSize?: { width: number; height: number } };

const DEFAULT_PAGE = { width: 612, height: 792 };
const USER_WINDOW = 1000;
const PROGRAMMATIC_WINDOW = 500;
const SMOOTH_WINDOW = 3000;
const WHEEL_TURN_INTERVAL = 450;
const MIN_VIEW = 32;
const PAGE_MARGIN = 16;
const TARGET_WAIT = 25;
const TARGET_TRIES = 400;
const MINIMAL_PAUSE = 350;
// A hidden window draws no frames: the wait for one ends after this.
const PAINT_WAIT = 100;

// The loading label is the host page's, in its language (a CSS string).
const PDF_LOADING_LABEL_PROPERTY = '--pdf-loading-label';

const SHADOW_CSS = `
:host { display: block; position: relative; overflow: hidden; }
#container { position: absolute; inset: 0; overflow: auto; }
#pages { display: flex; flex-direction: column; align-items: flex-start; gap: 16px; padding: 0 16px 16px;
  box-sizing: border-box; min-width: min-content; }
#pages > .page { margin-inline: auto; }
:host([flow="paginated"]) #pages { flex-direction: row; align-items: flex-start; padding: 16px; min-height: 100%; }
:host([flow="paginated"]) #pages > .page { margin-inline: 0; }
:host([flow="paginated"]) #pages::before, :host([flow="paginated"]) #pages::after { content: ""; flex: 1 0 0; }
/* Only a page with a frame is positioned and clipped: a thousand page boxes
   as layers of their own made every scroll and every frame walk them all. */
.page { flex: none; background: #fff; }
.page.framed { position: relative; overflow: hidden; }
.page > iframe { position: absolute; top: 0; left: 0; border: 0; }
:host(:not([flow="paginated"])) .page.loading {
  background: linear-gradient(90deg, #f4f1eb 0%, #fff 50%, #f4f1eb 100%); background-size: 200% 100%;
  display: flex; align-items: center; justify-content: center; }
:host(:not([flow="paginated"])) .page.loading.near { animation: pdf-page-loading 1.4s linear infinite; }
:host(:not([flow="paginated"])) .page.loading::after { content: var(${PDF_LOADING_LABEL_PROPERTY}, "…");
  color: #8b8175; font-size: 14px; }
@keyframes pdf-page-loading { from { background-position: 100% 0; } to { background-position: -100% 0; } }
`;

const DRAG_CSS = `html.pdf-grab, html.pdf-grab body { cursor: grab; }
html.pdf-grabbing, html.pdf-grabbing * { cursor: grabbing !important; user-select: none !important; }`;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class PDFLayout extends HTMLElement {
  static observedAttributes = ['zoom', 'flow', 'max-column-count'];

  readonly #container: HTMLDivElement;
  readonly #pages: HTMLDivElement;
  readonly #resize: ResizeObserver;
  readonly #drag: DragPan;
  #book: PdfBookLike | null = null;
  #records: PageRecord[] = [];
  #current = 0;
  #reading: number | null = null;
  #mode: ZoomMode = 'fit-page';
  #factor = 1;
  #scale = 0;
  #lastInteraction = -Infinity;
  #lastUserScroll = -Infinity;
  #programmaticUntil = -Infinity;
  #lastWheelTurn = -Infinity;
  #scrollFrame = 0;
  #zoomFrame = 0;
  #pendingZoom: { factor: number; x: number; y: number } | null = null;
  #ready: Promise<void> = Promise.resolve();
  #width = -1;
  #destroyed = false;

  constructor() {
    super();
    ({ container: this.#container, inner: this.#pages } = shadowView(this, SHADOW_CSS, 'pages'));
    this.#drag = new DragPan(this.#container, (grabbing) => this.#setGrabbing(grabbing));
    this.#resize = new ResizeObserver(() => {
      if (!this.#book) return;
      this.#layout();
      const width = this.#container.clientWidth;
      if (width !== this.#width) {
        this.#width = width;
        this.dispatchEvent(new CustomEvent('container-resize', { detail: { width } }));
      }
    });
    const c = this.#container;
    c.addEventListener('scroll', () => this.#onScroll(), { passive: true });
    c.addEventListener('wheel', (e) => this.#onWheel(e, null), { passive: false });
    for (const type of ['pointerdown', 'keydown', 'touchstart'] as const) c.addEventListener(type, () => this.#touched(), { passive: true });
    c.addEventListener('mousedown', (e) => this.#drag.down(e, e.clientX));
    c.addEventListener('click', (e) => this.#drag.takeClick(e), true);
    window.addEventListener('mousemove', (e) => this.#drag.move(e));
    window.addEventListener('mouseup', () => this.#drag.up());
  }

  connectedCallback(): void {
    this.#resize.observe(this.#container);
  }

  disconnectedCallback(): void {
    this.#resize.disconnect();
  }

  attributeChangedCallback(name: string, old: string | null, value: string | null): void {
    if (old === value) return;
    if (name === 'zoom') this.#readZoom(value);
    if (!this.#book) return;
    void this.#ready.then(() => {
      this.#layout();
      this.#scrollToPage(this.#current);
      this.#keepAlive();
      this.#relocate('page');
    });
  }

  #readZoom(value: string | null): void {
    if (value === 'fit-width' || value === 'fit-page') this.#mode = value;
    else {
      const n = value === null ? Number.NaN : Number.parseFloat(value);
      if (Number.isFinite(n) && n > 0) this.#factor = n;
    }
  }

  // ----- read-only values -----

  get index(): number {
    return this.#current;
  }

  get scrolled(): boolean {
    return this.getAttribute('flow') !== 'paginated';
  }

  get zoomFactor(): number {
    return this.#factor;
  }

  get #columns(): number {
    return !this.scrolled && this.getAttribute('max-column-count') === '2' ? 2 : 1;
  }

  /** The pages of the current spread (paginated flow). */
  get #spread(): number[] {
    const columns = this.#columns;
    const first = Math.floor(this.#current / columns) * columns;
    return Array.from({ length: columns }, (_, i) => first + i).filter((i) => i < this.#records.length);
  }

  /** The loaded pages' documents: the current page first, then by index. */
  getContents(): { doc: Document; index: number }[] {
    const loaded = this.#records.filter((r) => r.frame).map((r) => ({ doc: r.frame!.doc, index: r.index }));
    return loaded.sort((a, b) => (a.index === this.#current ? -1 : b.index === this.#current ? 1 : a.index - b.index));
  }

  getContainerWidth(): number {
    return this.#records[this.#current]?.el.getBoundingClientRect().width ?? 0;
  }

  hasRecentUserScroll(): boolean {
    return performance.now() - this.#lastUserScroll < USER_WINDOW;
  }

  /** The page being read aloud, kept alive with its neighbours. */
  setPdfReadingPage(index: number | null): void {
    this.#reading = Number.isInteger(index) ? index : null;
    this.#keepAlive();
  }

  // ----- opening and navigation -----

  open(book: PdfBookLike): void {
    this.#book = book;
    const size = book.pageSize ?? DEFAULT_PAGE;
    this.#records = book.sections.map((_, index) => {
      const el = document.createElement('div');
      el.className = 'page loading';
      el.dataset.index = String(index);
      return { index, el, width: size.width, height: size.height, frame: null, loading: null, painted: null, settlePainted: () => {}, cancel: null, token: 0, box: '' };
    });
    this.#pages.replaceChildren(...this.#records.map((r) => r.el));
    this.#ready = this.#whenSized().then(() => {
      if (this.#destroyed) return;
      this.#layout();
      this.#scrollToPage(this.#current);
      this.#keepAlive();
    });
  }

  #whenSized(): Promise<void> {
    return new Promise((resolve) => {
      const check = () => {
        const { width, height } = this.#container.getBoundingClientRect();
        if ((width > MIN_VIEW && height > MIN_VIEW) || this.#destroyed) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
  }

  async goTo(target: PdfTarget | number): Promise<void> {
    const index = typeof target === 'number' ? target : target?.index;
    if (!Number.isInteger(index) || index < 0 || index >= this.#records.length) return;
    await this.#ready;
    this.#current = index;
    this.#layout();
    this.#scrollToPage(index);
    this.#keepAlive(afterNextPaint());
    await this.#records[index]!.loading;
    this.#scrollToPage(index);
    this.#relocate('page');
  }

  select(target: PdfTarget | number): Promise<void> {
    return this.goTo(target);
  }

  next(): Promise<void> {
    const step = this.scrolled ? 1 : this.#columns;
    const from = this.scrolled ? this.#current : this.#spread[0]!;
    return from + step < this.#records.length ? this.goTo(from + step) : Promise.resolve();
  }

  prev(): Promise<void> {
    const step = this.scrolled ? 1 : this.#columns;
    const from = this.scrolled ? this.#current : this.#spread[0]!;
    return from - step >= 0 ? this.goTo(from - step) : Promise.resolve();
  }

  #programmatic(smooth: boolean): void {
    this.#programmaticUntil = performance.now() + (smooth ? SMOOTH_WINDOW : PROGRAMMATIC_WINDOW);
  }

  #scrollToPage(index: number): void {
    const rec = this.#records[index];
    if (!rec) return;
    this.#programmatic(false);
    if (this.scrolled) this.#container.scrollTop = Math.max(0, rec.el.offsetTop - PAGE_MARGIN);
    else this.#container.scrollTo(0, 0);
  }

  #relocate(reason: string): void {
    this.dispatchEvent(new CustomEvent('relocate', { detail: { reason, range: null, index: this.#current, fraction: 0, size: 1 } }));
  }

  // ----- layout and rendering -----

  #layout(): void {
    const book = this.#book;
    if (!book || this.#destroyed) return;
    const inset = Number.parseFloat(getComputedStyle(this).getPropertyValue('--pdf-content-right-inset')) || 0;
    const pageSize = book.pageSize ?? DEFAULT_PAGE;
    this.#scale = pageScale({
      viewWidth: this.#container.clientWidth,
      viewHeight: this.#container.clientHeight,
      rightInset: inset,
      columns: this.#columns,
      pageSize,
      mode: this.#mode,
      factor: this.#factor,
    });
    const width = pageSize.width * this.#scale;
    const spread = this.scrolled ? null : new Set(this.#spread);
    // A turn lays out again: only the boxes that change are written, or a
    // thousand pages would each be restyled on every turn.
    for (const rec of this.#records) {
      const display = !spread || spread.has(rec.index) ? '' : 'none';
      const height = (width * rec.height) / rec.width;
      const box = `${display}|${width}|${height}`;
      if (box !== rec.box) {
        rec.box = box;
        rec.el.style.display = display;
        rec.el.style.width = `${width}px`;
        rec.el.style.height = `${height}px`;
      }
      if (rec.frame) this.#sizeFrame(rec, width / rec.width);
    }
  }

  #sizeFrame(rec: PageRecord, scale: number): void {
    const { iframe, render, source } = rec.frame!;
    if (source.onZoom) {
      iframe.style.width = `${rec.width * scale}px`;
      iframe.style.height = `${rec.height * scale}px`;
      render.request(scale, renderDelay(rec.index, this.#current, this.#reading, render.renderedScale > 0));
    } else {
      iframe.style.width = `${rec.width}px`;
      iframe.style.height = `${rec.height}px`;
      iframe.style.transformOrigin = '0 0';
      iframe.style.transform = `scale(${scale})`;
      rec.el.classList.remove('loading');
    }
  }

  /** `turned`: the turn's own frame, which the neighbours' loads wait for. */
  #keepAlive(turned?: Promise<void>): void {
    if (!this.#book || this.#destroyed) return;
    const keep = keepAliveSet(this.#records.length, this.#current, this.#reading, this.scrolled ? [] : this.#spread);
    // Only the pages near the view move while loading: a thousand animated
    // placeholders cost the page a style pass on every frame.
    for (const rec of this.#records) {
      rec.el.classList.toggle('near', keep.has(rec.index));
      if (!keep.has(rec.index) && (rec.frame || rec.loading)) this.#unload(rec);
    }
    // The current page first: the others wait for its picture so as not to slow it down.
    const current = this.#records[this.#current];
    if (current && keep.has(current.index) && !current.frame && !current.loading) this.#load(current);
    const first = turned ? Promise.all([current?.painted, turned]).then(() => {}) : (current?.painted ?? undefined);
    for (const index of keep) {
      const rec = this.#records[index]!;
      if (!rec.frame && !rec.loading) this.#load(rec, first);
    }
  }

  #load(rec: PageRecord, after?: Promise<void>): void {
    const token = ++rec.token;
    const section = this.#book!.sections[rec.index]!;
    let settlePainted = () => {};
    rec.painted = new Promise<void>((resolve) => (settlePainted = resolve));
    rec.settlePainted = settlePainted;
    const showPicture = (render: PageRender) => {
      if (rec.frame?.render === render) rec.el.classList.remove('loading');
      const shown = afterNextPaint();
      void shown.then(settlePainted);
      return shown;
    };
    let iframe: HTMLIFrameElement | null = null;
    const discard = (source: PageSource) => {
      iframe?.remove();
      unframe(rec.el);
      source.onUnload?.();
      if (source.src) URL.revokeObjectURL(source.src);
    };
    rec.loading = (async () => {
      await after;
      if (token !== rec.token) return;
      const source = await readPageSource(section, true);
      if (token !== rec.token) return discard(source);
      iframe = createPageFrame();
      const abort = new AbortController();
      rec.cancel = () => {
        abort.abort();
        discard(source);
      };
      rec.el.classList.add('framed');
      rec.el.append(iframe);
      const doc = await showInFrame(iframe, source, abort.signal).catch(() => null);
      if (token !== rec.token) return;
      rec.cancel = null;
      if (!doc) {
        discard(source);
        throw new Error('PDF page document is unavailable');
      }
      const size = pageSizeOf(doc);
      rec.width = size.width;
      rec.height = size.height;
      this.#prepareDocument(doc, iframe);
      const render = new PageRender({
        render: async (scale) => {
          try {
            await source.onZoom?.({ doc, scale, painted: () => showPicture(render) });
          } finally {
            settlePainted();
          }
          if (rec.frame?.render !== render) return;
          rec.el.classList.remove('loading');
          // Scaled on meanwhile: stretch until the pending render lands.
          if (render.scale !== scale) stretch(doc, render.scale / scale);
        },
        stretch: (factor) => stretch(doc, factor),
      });
      rec.frame = { iframe, doc, source, render };
      this.dispatchEvent(new CustomEvent('load', { detail: { doc, index: rec.index } }));
      this.#layout();
    })()
      .catch((error) => console.error(error))
      .finally(() => {
        if (token === rec.token) rec.loading = null;
        if (token !== rec.token || !rec.frame) settlePainted();
      });
  }

  #unload(rec: PageRecord): void {
    rec.token++;
    rec.loading = null;
    rec.settlePainted();
    rec.painted = null;
    rec.cancel?.();
    rec.cancel = null;
    const frame = rec.frame;
    rec.frame = null;
    rec.el.classList.add('loading');
    if (!frame) return;
    frame.render.stop();
    frame.iframe.remove();
    unframe(rec.el);
    frame.source.onUnload?.();
    if (frame.source.src) URL.revokeObjectURL(frame.source.src);
  }

  #prepareDocument(doc: Document, iframe: HTMLIFrameElement): void {
    const style = doc.createElement('style');
    style.textContent = DRAG_CSS;
    doc.head?.append(style);
    doc.documentElement.classList.toggle('pdf-grab', this.#drag.overflows);
    const offset = () => iframe.getBoundingClientRect();
    doc.addEventListener('wheel', (e) => this.#onWheel(e, iframe), { passive: false });
    doc.addEventListener('pointerdown', () => this.#touched(), { passive: true });
    doc.addEventListener('keydown', () => this.#touched(), { passive: true });
    doc.addEventListener('mousedown', (e) => {
      if (this.#drag.down(e, e.clientX + offset().left)) e.preventDefault();
    });
    doc.addEventListener('mousemove', (e) => this.#drag.move(e));
    doc.addEventListener('mouseup', () => this.#drag.up());
    doc.addEventListener('click', (e) => this.#drag.takeClick(e), true);
  }

  #setGrabbing(grabbing: boolean): void {
    for (const { doc } of this.getContents()) doc.documentElement.classList.toggle('pdf-grabbing', grabbing);
  }

  // ----- scrolling, wheel and zoom -----

  #touched(): void {
    this.#lastInteraction = performance.now();
  }

  #onScroll(): void {
    const now = performance.now();
    if (now > this.#programmaticUntil) this.#lastUserScroll = now;
    if (!this.scrolled || this.#scrollFrame) return;
    this.#scrollFrame = requestAnimationFrame(() => {
      this.#scrollFrame = 0;
      if (this.#destroyed) return;
      const nearest = this.#nearestPage();
      if (nearest === this.#current) return;
      this.#current = nearest;
      this.#keepAlive();
      const t = performance.now();
      const user = t - this.#lastInteraction < USER_WINDOW && t > this.#programmaticUntil;
      this.#relocate(user ? 'user-scroll' : 'scroll');
    });
  }

  #nearestPage(): number {
    const c = this.#container;
    const centre = c.scrollTop + c.clientHeight / 2;
    let best = this.#current;
    let distance = Infinity;
    for (const rec of this.#records) {
      const d = Math.abs(rec.el.offsetTop + rec.el.offsetHeight / 2 - centre);
      if (d < distance) {
        distance = d;
        best = rec.index;
      }
    }
    return best;
  }

  #onWheel(event: WheelEvent, iframe: HTMLIFrameElement | null): void {
    this.#touched();
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      const offset = iframe?.getBoundingClientRect() ?? { left: 0, top: 0 };
      const factor = stepZoom(this.#pendingZoom?.factor ?? this.#factor, event.deltaY);
      this.#pendingZoom = { factor, x: event.clientX + offset.left, y: event.clientY + offset.top };
      this.#zoomFrame ||= requestAnimationFrame(() => this.#applyZoom());
      return;
    }
    // Continuous flow scrolls natively, from the page frames too.
    if (this.scrolled) return;
    event.preventDefault();
    const c = this.#container;
    const unit = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? c.clientHeight : 1;
    const dx = event.deltaX * unit;
    const dy = event.deltaY * unit;
    const delta = Math.abs(dy) >= Math.abs(dx) ? dy : dx;
    if (Math.abs(delta) < 2) return;
    const before = [c.scrollLeft, c.scrollTop];
    if (this.#drag.overflows) {
      c.scrollLeft += dx;
      c.scrollTop += dy;
      if (c.scrollLeft !== before[0] || c.scrollTop !== before[1]) return;
    }
    const now = performance.now();
    if (now - this.#lastWheelTurn < WHEEL_TURN_INTERVAL) return;
    this.#lastWheelTurn = now;
    void (delta > 0 ? this.next() : this.prev());
  }

  #applyZoom(): void {
    this.#zoomFrame = 0;
    const zoom = this.#pendingZoom;
    this.#pendingZoom = null;
    if (!zoom || zoom.factor === this.#factor || this.#destroyed) return;
    const c = this.#container;
    const rect = c.getBoundingClientRect();
    const x = zoom.x - rect.left;
    const y = zoom.y - rect.top;
    const [left, top, before] = [c.scrollLeft + x, c.scrollTop + y, this.#scale];
    this.#factor = zoom.factor;
    this.#layout();
    const ratio = before > 0 ? this.#scale / before : 1;
    this.#programmatic(false);
    c.scrollLeft = left * ratio - x;
    c.scrollTop = top * ratio - y;
    for (const { doc } of this.getContents()) doc.documentElement.classList.toggle('pdf-grab', this.#drag.overflows);
    this.dispatchEvent(new CustomEvent('zoom-change', { detail: { zoomLevel: Math.round(this.#factor * 100) } }));
  }

  // ----- the reading area -----

  #band(rec: PageRecord, target: ParagraphTarget) {
    const frameTop = rec.frame!.iframe.getBoundingClientRect().top - this.#container.getBoundingClientRect().top;
    return bandOf(
      target.boxes.map((box) => {
        const r = box.getBoundingClientRect();
        return { top: r.top + frameTop, bottom: r.bottom + frameTop };
      }),
    );
  }

  #target(rec: PageRecord | undefined, blockIndex?: number): ParagraphTarget | null {
    const doc = rec?.frame?.doc;
    return doc ? findParagraphTarget(doc, blockIndex) : null;
  }

  async scrollParagraphToReadingAreaTop(pageIndex: number, blockIndex?: number, smooth = true, minimal = false): Promise<boolean> {
    const rec = this.#records[pageIndex];
    if (!rec) return false;
    await this.#ready;
    const far = Math.abs(pageIndex - this.#current) > 1 || (!this.scrolled && !this.#spread.includes(pageIndex));
    this.#current = pageIndex;
    if (far) {
      this.#layout();
      this.#scrollToPage(pageIndex);
    }
    this.#keepAlive();
    let target = this.#target(rec, blockIndex);
    for (let tries = 0; !target && tries < TARGET_TRIES && !this.#destroyed; tries++) {
      await wait(TARGET_WAIT);
      target = this.#target(rec, blockIndex);
    }
    if (!target) return false;
    const delta = readingAreaScroll(this.#band(rec, target), this.#container.clientHeight, minimal);
    if (delta) {
      this.#programmatic(smooth);
      this.#container.scrollTo({ top: this.#container.scrollTop + delta, behavior: smooth ? 'smooth' : 'auto' });
      if (smooth && minimal) await wait(MINIMAL_PAUSE);
    }
    return true;
  }

  getActiveParagraphViewportState(pageIndex: number, blockIndex?: number): ActiveParagraphViewportState {
    this.setPdfReadingPage(pageIndex);
    const rec = this.#records[pageIndex];
    const target = this.#target(rec, blockIndex);
    if (!rec || !target) {
      const dir = pageIndex < this.#current ? 'before' : 'after';
      return { inView: false, inReadingArea: false, hasActiveCharacter: false, centered: false, dir };
    }
    return { ...viewportFlags(this.#band(rec, target), this.#container.clientHeight), hasActiveCharacter: target.isCharacter };
  }

  destroy(): void {
    this.#destroyed = true;
    cancelAnimationFrame(this.#scrollFrame);
    cancelAnimationFrame(this.#zoomFrame);
    for (const rec of this.#records) this.#unload(rec);
    this.#resize.disconnect();
  }
}

// The drawn picture reaches the screen with the next rendering update, which
// waits for the page's scripts: the layers and neighbours after it wait too.
function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, PAINT_WAIT);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }, 0),
    );
  });
}

/** A page box keeps its layer only while a frame is in it. */
function unframe(page: HTMLElement): void {
  if (!page.querySelector('iframe')) page.classList.remove('framed');
}

function stretch(doc: Document, factor: number): void {
  const ratio = doc.defaultView?.devicePixelRatio || 1;
  const root = doc.documentElement;
  root.style.transformOrigin = '0 0';
  root.style.transform = `scale(${factor / ratio})`;
}

/** The page's viewport meta, the letter size without one. */
function pageSizeOf(doc: Document): { width: number; height: number } {
  const content = doc.querySelector('meta[name="viewport"]')?.getAttribute('content') ?? '';
  return parseViewport(content) ?? { ...DEFAULT_PAGE };
}
