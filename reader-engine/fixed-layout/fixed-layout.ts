// `vox-fxl`: pre-paginated pages, alone or as two-page spreads, scaled into the view.
import type { Book, Section } from '../model/index.ts';
import { createPageFrame, readPageSource, shadowView, showInFrame, type ZoomHook } from './page-frame.ts';
import { pageSize } from './page-size.ts';
import { isPortrait, PAGE_GAP, parseZoom, spreadScale, type PageSize } from './scale.ts';
import { buildSpreads, keepShown, sideIn, spreadOf, type Side, type Spread } from './spreads.ts';

export interface FixedTarget {
  index: number;
}

interface PageFrame {
  holder: HTMLDivElement;
  frame: HTMLIFrameElement | null;
  section: Section | null;
  index: number | null;
  doc: Document | null;
  size: PageSize | null;
  onZoom?: ZoomHook;
  blank: boolean;
  /** Pays the unload the frame's load owes, once that load has settled. */
  release?: () => void;
}

const SHADOW_CSS = `
:host { display: block; position: relative; overflow: hidden; }
#container { position: absolute; inset: 0; overflow: hidden; display: flex; }
#container.zoomed { overflow: auto; }
#spread { margin: auto; display: flex; flex: none; }
.page { position: relative; overflow: hidden; flex: none; }
`;

export class FixedLayout extends HTMLElement {
  static observedAttributes = ['zoom', 'flow'];

  readonly #container: HTMLDivElement;
  readonly #spreadEl: HTMLDivElement;
  readonly #resize: ResizeObserver;
  #book: Book | null = null;
  #spreads: Spread[] = [];
  #spreadIndex = -1;
  #side: Side = 'left';
  #frames: Partial<Record<Side, PageFrame>> = {};
  #token = 0;
  #rtl = false;

  constructor() {
    super();
    ({ container: this.#container, inner: this.#spreadEl } = shadowView(this, SHADOW_CSS, 'spread'));
    this.#resize = new ResizeObserver(() => this.#layout());
  }

  connectedCallback(): void {
    this.#resize.observe(this.#container);
  }

  disconnectedCallback(): void {
    this.#resize.disconnect();
  }

  attributeChangedCallback(name: string, old: string | null, value: string | null): void {
    if (!this.#book || old === value) return;
    if (name === 'flow') {
      const shown = this.index;
      this.#spreads = this.#buildSpreads();
      const at = keepShown(this.#spreads, shown, this.#book.sections.length);
      void this.goToSpread(at.index, at.side, 'page', true);
    } else this.#layout();
  }

  get scrolled(): boolean {
    return this.getAttribute('flow') === 'scrolled';
  }

  get #rendition() {
    return this.#book?.rendition ?? {};
  }

  get #portrait(): boolean {
    const { width, height } = this.#viewSize();
    return isPortrait(this.#rendition.spread, width, height);
  }

  #buildSpreads(): Spread[] {
    return buildSpreads(this.#book?.sections ?? [], { rtl: this.#rtl, spread: this.#rendition.spread, scrolled: this.scrolled });
  }

  #viewSize(): PageSize {
    return { width: this.#container.clientWidth, height: this.#container.clientHeight };
  }

  open(book: Book): void {
    this.#book = book;
    this.#rtl = book.dir === 'rtl';
    this.#spreads = this.#buildSpreads();
  }

  /** The section on show. */
  get index(): number {
    const spread = this.#spreads[this.#spreadIndex];
    if (!spread) return -1;
    return spread[sideIn(spread, this.#side)] ?? -1;
  }

  getSpreadOf(section: number): { index: number; side: Side } | null {
    return spreadOf(this.#spreads, section);
  }

  async goTo(target: FixedTarget | number): Promise<void> {
    const index = typeof target === 'number' ? target : target?.index;
    if (!Number.isInteger(index)) return;
    const at = this.getSpreadOf(index);
    if (at) await this.goToSpread(at.index, at.side, 'page');
  }

  select(target: FixedTarget | number): Promise<void> {
    return this.goTo(target);
  }

  async goToSpread(index: number, side: Side, reason: string, force = false): Promise<void> {
    const spread = this.#spreads[index];
    if (!spread) return;
    const same = index === this.#spreadIndex && !force;
    this.#spreadIndex = index;
    this.#side = sideIn(spread, side);
    if (!same) await this.#show(spread);
    this.#layout();
    this.#relocate(reason);
  }

  #firstSide(): Side {
    return this.#rtl ? 'right' : 'left';
  }

  #secondSide(): Side {
    return this.#rtl ? 'left' : 'right';
  }

  async next(): Promise<void> {
    const spread = this.#spreads[this.#spreadIndex];
    if (spread && this.#portrait && this.#side === this.#firstSide() && spread[this.#secondSide()] !== undefined) {
      return this.goToSpread(this.#spreadIndex, this.#secondSide(), 'page');
    }
    return this.goToSpread(this.#spreadIndex + 1, this.#firstSide(), 'page');
  }

  async prev(): Promise<void> {
    const spread = this.#spreads[this.#spreadIndex];
    if (spread && this.#portrait && this.#side === this.#secondSide() && spread[this.#firstSide()] !== undefined) {
      return this.goToSpread(this.#spreadIndex, this.#firstSide(), 'page');
    }
    return this.goToSpread(this.#spreadIndex - 1, this.#portrait ? this.#secondSide() : this.#firstSide(), 'page');
  }

  getContents(): { doc: Document; index: number }[] {
    return Object.values(this.#frames).flatMap((f) => (f?.doc && f.index !== null ? [{ doc: f.doc, index: f.index }] : []));
  }

  getContainerWidth(): number {
    const width = (f?: PageFrame) => (f ? f.holder.getBoundingClientRect().width : 0);
    if (this.#frames.center) return width(this.#frames.center);
    return width(this.#frames.left) + width(this.#frames.right);
  }

  destroy(): void {
    this.#token++;
    this.#unloadFrames();
    this.#resize.disconnect();
  }

  #unloadFrames(): void {
    for (const f of Object.values(this.#frames)) {
      f?.holder.remove();
      f?.release?.();
    }
    this.#frames = {};
  }

  async #show(spread: Spread): Promise<void> {
    const token = ++this.#token;
    this.#unloadFrames();
    const sides: Side[] = spread.center !== undefined ? ['center'] : ['left', 'right'];
    const frames: Partial<Record<Side, PageFrame>> = {};
    for (const side of sides) frames[side] = this.#createFrame(spread[side] ?? null);
    this.#frames = frames;
    this.#spreadEl.replaceChildren(...sides.map((side) => frames[side]!.holder));
    await Promise.all(sides.map((side) => this.#loadFrame(frames[side]!, token)));
  }

  #createFrame(index: number | null): PageFrame {
    const holder = document.createElement('div');
    holder.className = 'page';
    const section = index === null ? null : (this.#book?.sections[index] ?? null);
    if (!section) return { holder, frame: null, section: null, index: null, doc: null, size: null, blank: true };
    const frame = createPageFrame();
    holder.append(frame);
    return { holder, frame, section, index, doc: null, size: null, blank: false };
  }

  async #loadFrame(page: PageFrame, token: number): Promise<void> {
    const section = page.section;
    if (!section || !page.frame || page.index === null) return;
    // a page left while still loading owes its unload only once the load is done
    let loaded = false;
    const read = readPageSource(section, undefined, () => (loaded = true));
    const done = () => {
      if (loaded) section.unload?.();
    };
    page.release = () => void read.then(done, done);
    try {
      const source = await read;
      if (token !== this.#token) return;
      page.onZoom = source.onZoom;
      const doc = await showInFrame(page.frame, source);
      if (token !== this.#token) return;
      if (!doc) throw new Error('Fixed-layout page document is inaccessible');
      page.doc = doc;
      this.dispatchEvent(new CustomEvent('load', { detail: { doc, index: page.index } }));
      page.size = pageSize(doc, this.#rendition.viewport);
    } catch (error) {
      console.error(error);
    }
  }

  /** The pages on show: the centre page, one side in portrait mode, or both sides. */
  #shown(): PageFrame[] {
    const { left, right, center } = this.#frames;
    if (center) return [center];
    if (this.#portrait) return [this.#frames[this.#side]].filter((f): f is PageFrame => !!f);
    return [left, right].filter((f): f is PageFrame => !!f);
  }

  #layout(): void {
    const shown = this.#shown();
    const sized = shown.filter((f) => f.size);
    if (!sized.length) return;
    for (const f of Object.values(this.#frames)) if (f) f.holder.style.display = shown.includes(f) ? '' : 'none';
    // A blank side takes the size of the page beside it.
    const sizes = shown.map((f) => f.size ?? sized[0]!.size!);
    const zoom = parseZoom(this.getAttribute('zoom'));
    const scale = spreadScale(this.#viewSize(), sizes, zoom);
    this.#spreadEl.style.gap = shown.length > 1 ? `${PAGE_GAP}px` : '0';
    shown.forEach((f, i) => {
      const { width, height } = sizes[i]!;
      f.holder.style.width = `${width * scale}px`;
      f.holder.style.height = `${height * scale}px`;
      if (!f.frame) return;
      if (f.onZoom && f.doc) {
        f.frame.style.width = `${width * scale}px`;
        f.frame.style.height = `${height * scale}px`;
        f.frame.style.transform = '';
        void Promise.resolve(f.onZoom({ doc: f.doc, scale })).catch((error) => console.error(error));
      } else {
        f.frame.style.width = `${width}px`;
        f.frame.style.height = `${height}px`;
        f.frame.style.transform = `scale(${scale})`;
      }
    });
    const zoomed = typeof zoom === 'number' && zoom > 1;
    this.#container.classList.toggle('zoomed', zoomed);
    if (zoomed) {
      const c = this.#container;
      c.scrollLeft = (c.scrollWidth - c.clientWidth) / 2;
      c.scrollTop = (c.scrollHeight - c.clientHeight) / 2;
    }
    this.dispatchEvent(new CustomEvent('container-resize', { detail: { width: this.getContainerWidth() } }));
  }

  #relocate(reason: string): void {
    this.dispatchEvent(new CustomEvent('relocate', { detail: { reason, range: null, index: this.index, fraction: 0, size: 1 } }));
  }
}
