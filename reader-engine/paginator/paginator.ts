// `vox-paginator`: reflowable sections, one at a time, as turned column
// pages or one continuous scroll.
import type { Book, Section } from '../model/index.ts';
import type { Overlayer } from '../overlayer/index.ts';
import { sanitizeBookMarkup } from '../sanitize/index.ts';
import { gapFraction, marginPercent, maxColumnCount, maxInlineSize, pixels } from './attributes.ts';
import { subscribeCSS } from './css.ts';
import { createStyle, styleNonce } from './nonce.ts';
import { SectionView, type DocumentBackground, type Layout } from './section-view.ts';
import { readSection, release, SectionsAhead, type AheadRead } from './ahead.ts';
import { loadSource } from './source.ts';
import { visibleRange, type Interval } from './visible-range.ts';

export type Anchor = Range | Element | number;

// A section pointed at (a contents entry) made ready off-screen: its frame
// loaded, styled and laid out at the current size, so that going there only
// shows it. It owes its section's unload, as a read ahead does.
interface Prepared {
  index: number;
  read: AheadRead;
  view: SectionView;
  styles: [string, string];
  ready: Promise<boolean>;
}

const sameLayout = (a: Layout | null, b: Layout): boolean =>
  !!a && (Object.keys(b) as (keyof Layout)[]).every((key) => a[key] === b[key]);

export interface GoToTarget {
  index: number;
  anchor?: Anchor | ((doc: Document) => Anchor | null) | null;
  select?: boolean;
}

const EPSILON = 1e-9;
const TURN_MS = 300;
const SCROLL_SETTLE_MS = 250;
const PAUSE_MS = 100;
const READ_AHEAD_MS = 300;

const BLANK_PAGE = '<!DOCTYPE html><html><head></head><body></body></html>';

const wait = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));
const easeOut = (t: number): number => 1 - (1 - t) ** 2;
const isRange = (a: unknown): a is Range => !!a && typeof (a as Range).getClientRects === 'function' && 'collapsed' in (a as object);

const SHADOW_CSS = `
:host { display: block; position: relative; overflow: hidden; }
#top { position: absolute; inset: 0; display: grid; box-sizing: border-box; }
#background { grid-column: 1 / -1; grid-row: 1 / -1; display: flex; }
#background > div { flex: 1; }
#header, #footer { display: grid; align-items: center; overflow: hidden; }
#header { grid-column: 2 / 5; grid-row: 1; }
#footer { grid-column: 2 / 5; grid-row: 3; }
#header > div, #footer > div { white-space: nowrap; overflow: hidden; text-overflow: ellipsis; text-align: center;
  font-size: .75em; opacity: .6; }
#container { grid-column: 2 / 5; grid-row: 2; position: relative; overflow: hidden; contain: strict; min-width: 0; min-height: 0; }
#container > .ahead { position: absolute !important; inset: 0; width: auto !important; height: auto !important; overflow: hidden;
  visibility: hidden !important; }
#container > .spare { display: none !important; }
:host([flow="scrolled"]) #container { grid-column: 1 / -1; grid-row: 1 / -1; overflow: auto; }
:host([flow="scrolled"][margin-percent]) #container { grid-row: 2; }
`;

export class Paginator extends HTMLElement {
  static observedAttributes = ['flow', 'gap', 'margin', 'margin-percent', 'max-inline-size', 'max-block-size', 'max-column-count'];

  heads: HTMLDivElement[] = [];
  feet: HTMLDivElement[] = [];

  readonly #root: ShadowRoot;
  readonly #top: HTMLDivElement;
  readonly #background: HTMLDivElement;
  readonly #header: HTMLDivElement;
  readonly #footer: HTMLDivElement;
  readonly #container: HTMLDivElement;
  readonly #nonce: string | null;
  readonly #resize: ResizeObserver;
  #sections: Section[] = [];
  #unsubscribe: (() => void) | null = null;
  #view: SectionView | null = null;
  #index = -1;
  #loaded: Section | null = null;
  readonly #ahead = new SectionsAhead();
  #wanted: number | null = null;
  #prepared: Prepared | null = null;
  // A frame made in a quiet moment, holding a blank page, that the next
  // section's load takes instead of making one while the reader waits.
  #spare: { view: SectionView; ready: boolean } | null = null;
  #anchor: Anchor | null = null;
  #lastRange: Range | null = null;
  #styles: [string, string] = ['', ''];
  #locked = false;
  #loading = false;
  #expected = Number.NaN;
  #settle: ReturnType<typeof setTimeout> | undefined;
  #touch: { x: number; y: number; lx: number; ly: number; start: number; pos: number; t: number; vx: number; vy: number } | null = null;
  #pointerDown = false;
  #keyboard = false;
  #connected = false;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: 'open' });
    this.#nonce = styleNonce();
    this.#root.append(createStyle(document, this.#nonce, SHADOW_CSS));
    this.#top = document.createElement('div');
    this.#top.id = 'top';
    this.#background = document.createElement('div');
    this.#background.id = 'background';
    this.#background.setAttribute('part', 'filter');
    this.#header = document.createElement('div');
    this.#header.id = 'header';
    this.#container = document.createElement('div');
    this.#container.id = 'container';
    this.#container.setAttribute('part', 'container');
    this.#footer = document.createElement('div');
    this.#footer.id = 'footer';
    this.#top.append(this.#background, this.#header, this.#container, this.#footer);
    this.#root.append(this.#top);
    this.#container.addEventListener('scroll', () => this.#onScroll());
    let lastWidth = -1;
    this.#resize = new ResizeObserver(() => {
      const width = this.#container.getBoundingClientRect().width;
      this.render();
      if (width !== lastWidth) {
        lastWidth = width;
        this.dispatchEvent(new CustomEvent('container-resize', { detail: { width } }));
      }
    });
  }

  connectedCallback(): void {
    this.#connected = true;
    this.#resize.observe(this.#container);
  }

  disconnectedCallback(): void {
    this.#connected = false;
    this.#resize.disconnect();
  }

  attributeChangedCallback(): void {
    if (this.#connected) this.render();
  }

  open(book: Book): void {
    this.#dropPrepared();
    this.#ahead.clear();
    this.#sections = book.sections;
    this.#unsubscribe?.();
    this.#unsubscribe = book.transformTarget ? subscribeCSS(book.transformTarget) : null;
  }

  // ----- read-only values -----

  /** What scrolls the pages; speech marks tell from it which way their text went. */
  get scrollContainer(): HTMLElement {
    return this.#container;
  }

  get scrolled(): boolean {
    return this.getAttribute('flow') === 'scrolled';
  }

  get #vertical(): boolean {
    return this.#view?.vertical ?? false;
  }

  get #rtl(): boolean {
    return this.#view?.rtl ?? false;
  }

  // The axis the container scrolls along, and whether positions count leftwards.
  get #axisY(): boolean {
    return this.scrolled ? !this.#vertical : this.#vertical;
  }

  get #reverse(): boolean {
    return !this.#axisY && (this.scrolled ? this.#vertical : this.#rtl);
  }

  get size(): number {
    return this.#axisY ? this.#container.clientHeight : this.#container.clientWidth;
  }

  get viewSize(): number {
    return this.#axisY ? this.#container.scrollHeight : this.#container.scrollWidth;
  }

  get start(): number {
    return Math.abs(this.#axisY ? this.#container.scrollTop : this.#container.scrollLeft);
  }

  get end(): number {
    return this.start + this.size;
  }

  get page(): number {
    const size = this.size;
    return size ? Math.floor((this.start + this.end) / 2 / size) : 0;
  }

  get pages(): number {
    const size = this.size;
    return size ? Math.round(this.viewSize / size) : 0;
  }

  get atStart(): boolean {
    return this.#adjacent(-1) === null && this.page <= 1;
  }

  get atEnd(): boolean {
    return this.#adjacent(1) === null && this.page >= this.pages - 2;
  }

  get columnCount(): number {
    return this.#view?.layout?.columnCount ?? 1;
  }

  getContainerWidth(): number {
    return this.#container.getBoundingClientRect().width;
  }

  getContents(): { index: number; overlayer: Overlayer | null; doc: Document }[] {
    const view = this.#view;
    return view?.doc ? [{ index: this.#index, overlayer: view.overlayer, doc: view.doc }] : [];
  }

  // ----- layout -----

  render(): void {
    this.#render(false);
  }

  // `kept`: the shown section was laid out ahead, and stays as it is when that layout still fits.
  #render(kept: boolean): void {
    const view = this.#view;
    if (!view) return;
    const layout = this.#layoutOf(view, true);
    if (!layout) return;
    const scrolled = layout.flow === 'scrolled';
    const { columnCount, gap } = layout;
    this.dir = scrolled ? (view.vertical ? 'rtl' : 'ltr') : view.rtl ? 'rtl' : 'ltr';
    this.#cells(scrolled ? 0 : view.vertical ? Math.min(2, columnCount) : columnCount, gap, view.rtl);
    this.#paintBackground(scrolled ? 1 : columnCount, view.background);
    if (!kept || !sameLayout(view.layout, layout)) view.apply(layout);
  }

  // The layout a section gets at the current size; `grid` fits the page's grid to it first.
  #layoutOf(view: SectionView, grid: boolean): Layout | null {
    const percent = marginPercent(this.getAttribute('margin-percent'));
    const maxCount = maxColumnCount(this.getAttribute('max-column-count'));
    const g = gapFraction(this.getAttribute('gap'));
    const host = this.getBoundingClientRect();
    const vertical = view.vertical;
    const columns = vertical ? (host.height > host.width ? maxCount : 1) : host.height > host.width ? 1 : maxCount;
    const inlineSize = this.getAttribute('max-inline-size');
    if (grid) this.#grid(percent, g, maxInlineSize(inlineSize, host.width, columns) * columns, pixels(this.getAttribute('max-block-size'), 1440));
    const { width, height } = this.#container.getBoundingClientRect();
    if (!width || !height) return null;
    const scrolled = this.scrolled;
    const margin = percent === null ? pixels(this.getAttribute('margin'), 48) : 0;
    const columnWidth = maxInlineSize(inlineSize, width, columns);
    const size = vertical ? height : width;
    const gap = (g / (1 - g)) * (scrolled && !vertical ? width : size);
    const columnCount = scrolled ? 1 : Math.max(1, Math.min(columns, Math.ceil(size / columnWidth)));
    return { flow: scrolled ? 'scrolled' : 'paginated', width, height, gap, margin, columnWidth, columnCount };
  }

  #grid(percent: number | null, g: number, maxWidth: number, maxHeight: number): void {
    const half = `${(g * 100) / 2}%`;
    this.#top.style.gridTemplateColumns = `minmax(${half}, 1fr) ${half} minmax(0, calc(${maxWidth}px - ${g * 100}%)) ${half} minmax(${half}, 1fr)`;
    this.#top.style.gridTemplateRows =
      percent === null ? `minmax(60px, 1fr) minmax(0, ${maxHeight}px) minmax(100px, 1fr)` : `${percent}% minmax(0, 1fr) ${percent}%`;
  }

  #cells(count: number, gap: number, rtl: boolean): void {
    const rebuild = this.heads.length !== count;
    const cells = (parent: HTMLDivElement, part: string, old: HTMLDivElement[]): HTMLDivElement[] => {
      parent.style.gridTemplateColumns = `repeat(${count}, 1fr)`;
      parent.style.columnGap = `${gap}px`;
      parent.dir = rtl ? 'rtl' : 'ltr';
      if (!rebuild) return old;
      const made = Array.from({ length: count }, () => {
        const cell = document.createElement('div');
        cell.setAttribute('part', part);
        return cell;
      });
      parent.replaceChildren(...made);
      return made;
    };
    this.heads = cells(this.#header, 'head', this.heads);
    this.feet = cells(this.#footer, 'foot', this.feet);
  }

  #paintBackground(count: number, background: DocumentBackground | null): void {
    this.#background.replaceChildren();
    if (!background) return;
    let color = background.color;
    if (matchMedia('(prefers-color-scheme: dark)').matches) {
      const themed = this.#view?.doc?.defaultView?.getComputedStyle(this.#view.doc.documentElement).getPropertyValue('--theme-bg-color').trim();
      if (themed) color = themed;
    }
    const fixedCover = background.size === 'cover' && background.attachment === 'fixed';
    for (let i = 0; i < count; i++) {
      const cell = document.createElement('div');
      Object.assign(cell.style, {
        backgroundColor: color,
        backgroundImage: background.image,
        backgroundSize: fixedCover ? 'auto 100%' : background.size,
        backgroundPosition: background.position,
        backgroundRepeat: background.repeat,
        backgroundAttachment: fixedCover ? 'scroll' : background.attachment,
      });
      this.#background.append(cell);
    }
  }

  // ----- loading -----

  async #load(index: number): Promise<void> {
    const section = this.#sections[index]!;
    const old = this.#view;
    const hadFocus = !!old?.doc?.hasFocus();
    const prepared = this.#takePrepared(index);
    if (prepared && (await prepared.ready) && this.#fits(prepared)) {
      this.#show(index, prepared.view, old, hadFocus, prepared.read.loaded ? section : null, true);
      this.#readAheadLater();
      return;
    }
    // laid out for other styles, or failed: its read is shown the usual way
    prepared?.view.destroy();
    const view = this.#takeSpare();
    view.holder.classList.remove('ahead');
    view.holder.style.visibility = 'hidden';
    const ahead = prepared?.read ?? this.#ahead.take(index);
    let loaded = false;
    try {
      await view.load(await (ahead?.source ?? loadSource(section, () => (loaded = true))), this.#nonce);
    } catch (error) {
      console.error(`Failed to load section ${index}`, error);
      view.destroy();
      return this.#loadEmpty(index, old, hadFocus, loaded || ahead?.loaded ? section : null);
    }
    this.#show(index, view, old, hadFocus, loaded || ahead?.loaded ? section : null);
    this.#readAheadLater();
  }

  // Once the shown section is drawn (the next frame has begun) and the frames
  // after it had their time, its neighbours are read for the turns into them;
  // not while another section loads, which they would hold back.
  #readAheadLater(): void {
    const index = this.#index;
    this.#wanted = null;
    const read = (): void => {
      if (this.#index !== index || !this.#view || !this.#connected) return;
      if (this.#loading) return void setTimeout(read, PAUSE_MS);
      this.#keepAhead();
      this.#keepSpare();
    };
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(read, READ_AHEAD_MS)));
  }

  #keepAhead(): void {
    const skip = [this.#index, this.#prepared?.index];
    const indices = [this.#adjacent(1), this.#adjacent(-1), this.#wanted].filter((i): i is number => i !== null && !skip.includes(i));
    this.#ahead.keep(this.#sections, indices);
  }

  /** Makes ready a section that is likely shown next (a contents entry pointed at), beside the neighbours' reads. */
  readAhead(index: number): void {
    if (!Number.isInteger(index) || index < 0 || index >= this.#sections.length || index === this.#index || !this.#view) return;
    this.#wanted = index;
    this.#prepare(index);
    this.#keepAhead();
  }

  #sectionView(): SectionView {
    const view: SectionView = new SectionView(() => {
      if (view === this.#view) this.#afterExpand();
    });
    return view;
  }

  #keepSpare(): void {
    if (this.#spare) return;
    const spare = { view: this.#sectionView(), ready: false };
    spare.view.holder.classList.add('ahead', 'spare');
    this.#container.append(spare.view.holder);
    this.#spare = spare;
    // the blank page passes the sanitiser like any section, so the frame is never one that it did not
    const { markup, type } = sanitizeBookMarkup(BLANK_PAGE, 'text/html');
    spare.view.load({ markup, type }, this.#nonce).then(
      () => (spare.ready = true),
      () => this.#spare === spare && this.#dropSpare(),
    );
  }

  /** A frame in the container for a section's load: the spare one when it is ready, else a new one. */
  #takeSpare(): SectionView {
    const spare = this.#spare;
    if (spare?.ready) {
      this.#spare = null;
      spare.view.holder.classList.remove('spare');
      return spare.view;
    }
    const view = this.#sectionView();
    this.#container.append(view.holder);
    return view;
  }

  #dropSpare(): void {
    this.#spare?.view.destroy();
    this.#spare = null;
  }

  #prepare(index: number): void {
    if (this.#prepared?.index === index) return;
    this.#dropPrepared();
    const section = this.#sections[index]!;
    const read = this.#ahead.take(index) ?? readSection(section);
    const view = this.#takeSpare();
    view.holder.classList.add('ahead');
    const prepared: Prepared = { index, read, view, styles: this.#styles, ready: Promise.resolve(false) };
    prepared.ready = (async () => {
      await view.load(await read.source, this.#nonce);
      // no document: let go meanwhile; one taken while loading is still wanted
      const doc = view.doc;
      if (!doc) return false;
      view.setStyles(...prepared.styles);
      this.dispatchEvent(new CustomEvent('load', { detail: { doc, index, ahead: true } }));
      view.readDocument();
      const layout = this.#layoutOf(view, false);
      if (layout) view.apply(layout);
      return true;
    })().catch(() => false);
    this.#prepared = prepared;
  }

  // The view prepared for this section; one prepared for another is let go.
  #takePrepared(index: number): Prepared | null {
    const prepared = this.#prepared;
    if (prepared?.index !== index) {
      this.#dropPrepared();
      return null;
    }
    this.#prepared = null;
    return prepared;
  }

  // Laid out with the styles the page has now: no restyle came in between.
  #fits(prepared: Prepared): boolean {
    return !!prepared.view.doc && prepared.styles.every((text, i) => text === this.#styles[i]);
  }

  #dropPrepared(): void {
    const prepared = this.#prepared;
    if (!prepared) return;
    this.#prepared = null;
    prepared.view.destroy();
    release(this.#sections[prepared.index]!, prepared.read);
  }

  async #loadEmpty(index: number, old: SectionView | null, hadFocus: boolean, loaded: Section | null): Promise<void> {
    const view = this.#sectionView();
    this.#container.append(view.holder);
    const { markup } = sanitizeBookMarkup(BLANK_PAGE, 'text/html');
    await view.load({ markup, type: 'text/html' }, this.#nonce);
    this.#show(index, view, old, hadFocus, loaded);
  }

  // A prepared view comes styled, announced and laid out already.
  #show(index: number, view: SectionView, old: SectionView | null, hadFocus: boolean, loaded: Section | null, prepared = false): void {
    old?.destroy();
    this.#loaded?.unload?.();
    this.#loaded = loaded;
    this.#view = view;
    this.#index = index;
    this.#anchor = null;
    if (!prepared) view.setStyles(...this.#styles);
    const doc = view.doc;
    if (doc) {
      if (!prepared) this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
      this.#listen(doc);
    }
    if (!prepared) view.readDocument();
    this.#render(prepared);
    view.watch();
    view.holder.classList.remove('ahead');
    view.holder.style.visibility = '';
    if (doc) {
      this.dispatchEvent(
        new CustomEvent('create-overlayer', { detail: { doc, index, attach: (overlayer: Overlayer) => view.attachOverlayer(overlayer) } }),
      );
    }
    if (hadFocus) this.focusView();
  }

  #afterExpand(): void {
    if (this.#view && this.#anchor !== null) this.#scrollToAnchor(this.#anchor, false, 'anchor', false);
  }

  // ----- positions -----

  #setPosition(pos: number, own = true): void {
    if (own) this.#expected = pos;
    if (this.#axisY) this.#container.scrollTop = pos;
    else this.#container.scrollLeft = this.#reverse ? -pos : pos;
  }

  async #scrollTo(pos: number, reason: string, smooth = this.hasAttribute('animated') && !this.scrolled): Promise<void> {
    const from = this.start;
    if (smooth && Math.abs(pos - from) > 1) {
      await new Promise<void>((resolve) => {
        const t0 = performance.now();
        const step = (now: number): void => {
          const t = Math.min(1, (now - t0) / TURN_MS);
          this.#setPosition(from + (pos - from) * easeOut(t));
          if (t < 1) requestAnimationFrame(step);
          else resolve();
        };
        requestAnimationFrame(step);
      });
    }
    this.#setPosition(pos);
    this.#relocate(reason);
  }

  // Reading distance inside the frame: from its left, its right (rtl) or its top.
  #interval(): Interval {
    const view = this.#view!;
    const width = view.frame.getBoundingClientRect().width;
    if (this.#axisY) return (r) => [r.top, r.bottom];
    if (this.#reverse) return (r) => [width - r.right, width - r.left];
    return (r) => [r.left, r.right];
  }

  #visibleRange(): Range | null {
    const doc = this.#view?.doc;
    if (!doc) return null;
    const offset = this.scrolled ? 0 : this.size;
    const inset = this.scrolled ? (this.#view?.layout?.margin ?? 0) : 0;
    return visibleRange(doc, this.start - offset + inset, this.end - offset - inset, this.#interval());
  }

  #relocate(reason: string): void {
    const range = this.#visibleRange();
    this.#lastRange = range;
    if (!['selection', 'navigation', 'anchor'].includes(reason)) this.#anchor = range;
    const detail: Record<string, unknown> = { reason, range, index: this.#index };
    if (this.scrolled) {
      const viewSize = this.viewSize;
      detail.fraction = viewSize ? this.start / viewSize : 0;
      detail.size = viewSize ? this.size / viewSize : 1;
    } else {
      const pages = this.pages;
      detail.fraction = pages > 2 ? (this.page - 1) / (pages - 2) : 0;
      detail.size = pages > 2 ? 1 / (pages - 2) : 1;
      this.#header.style.visibility = this.page <= 1 ? 'hidden' : 'visible';
    }
    this.dispatchEvent(new CustomEvent('relocate', { detail }));
  }

  #anchorPosition(anchor: Anchor): number | null {
    const size = this.size;
    if (typeof anchor === 'number') {
      if (this.scrolled) return anchor * this.viewSize;
      const last = Math.max(1, this.pages - 2);
      const page = Math.min(last, Math.max(1, Math.floor(anchor * (this.pages - 2) + EPSILON) + 1));
      return page * size;
    }
    let rects: DOMRect[];
    if (isRange(anchor)) {
      let range = anchor;
      if (range.collapsed) {
        range = range.cloneRange();
        const node = range.startContainer;
        if (node.nodeType === Node.TEXT_NODE && range.startOffset < (node as Text).length) range.setEnd(node, range.startOffset + 1);
        else if (node.nodeType === Node.ELEMENT_NODE) range.selectNode(node);
        else if (node.parentNode) range.selectNode(node.parentNode);
      }
      rects = Array.from(range.getClientRects());
    } else {
      rects = Array.from(anchor.getClientRects());
    }
    const rect = rects.find((r) => r.width || r.height);
    if (!rect) return null;
    const [a] = this.#interval()(rect);
    if (this.scrolled) return Math.max(0, a - (this.#view?.layout?.margin ?? 0));
    return (Math.floor(Math.max(0, a) / size) + 1) * size;
  }

  #scrollToAnchor(anchor: Anchor, select: boolean, reason: string, smooth?: boolean): Promise<void> {
    this.#anchor = anchor;
    if (this.scrolled && select && isRange(anchor)) {
      const rect = anchor.getBoundingClientRect();
      const [a, b] = this.#interval()(rect);
      if (a >= this.start + 200 && b <= this.end - 200) return Promise.resolve();
    }
    const pos = this.#anchorPosition(anchor);
    if (pos === null) return Promise.resolve();
    return this.#scrollTo(pos, reason, smooth);
  }

  async scrollToAnchor(anchor: Anchor, select = false): Promise<void> {
    await this.#scrollToAnchor(anchor, select, select ? 'selection' : 'anchor');
    const doc = this.#view?.doc;
    if (select && doc) this.#placeCaret(doc, anchor, true);
  }

  override scrollBy(x?: ScrollToOptions | number, y?: number): void {
    const dx = typeof x === 'number' ? x : (x?.left ?? 0);
    const dy = typeof x === 'number' ? (y ?? 0) : (x?.top ?? 0);
    const delta = this.#axisY ? dy : this.#reverse ? -dx : dx;
    this.#setPosition(Math.max(0, Math.min(this.viewSize - this.size, this.start + delta)), false);
  }

  // ----- navigation -----

  #adjacent(dir: 1 | -1): number | null {
    for (let i = this.#index + dir; i >= 0 && i < this.#sections.length; i += dir) {
      if (this.#sections[i]?.linear !== 'no') return i;
    }
    return null;
  }

  async #display(target: GoToTarget, reason: string): Promise<void> {
    if (target.index !== this.#index || !this.#view) {
      this.#loading = true;
      try {
        await this.#load(target.index);
      } finally {
        this.#loading = false;
      }
    }
    const doc = this.#view?.doc ?? null;
    let anchor = typeof target.anchor === 'function' ? (doc ? target.anchor(doc) : null) : target.anchor;
    anchor ??= 0;
    await this.#scrollToAnchor(anchor, !!target.select, reason, false);
    if (doc) this.#placeCaret(doc, anchor, !!target.select);
  }

  #placeCaret(doc: Document, anchor: Anchor, select: boolean): void {
    const selection = doc.getSelection();
    if (!selection) return;
    if (select) {
      if (!isRange(anchor)) return;
      selection.removeAllRanges();
      selection.addRange(anchor);
      return;
    }
    let range: Range | null;
    if (typeof anchor === 'number') {
      range = this.#lastRange?.cloneRange() ?? null;
      range?.collapse(anchor < 1);
    } else if (isRange(anchor)) {
      range = anchor.cloneRange();
      range.collapse(true);
    } else {
      range = doc.createRange();
      range.setStart(anchor, 0);
    }
    if (!range) return;
    selection.removeAllRanges();
    selection.addRange(range);
  }

  async #exclusive(task: () => Promise<unknown>): Promise<void> {
    if (this.#locked) return;
    this.#locked = true;
    try {
      await task();
    } finally {
      this.#locked = false;
    }
  }

  async goTo(target: GoToTarget | Promise<GoToTarget>): Promise<void> {
    if (this.#locked) return;
    const resolved = await target;
    if (!resolved || !Number.isInteger(resolved.index) || resolved.index < 0 || resolved.index >= this.#sections.length) return;
    await this.#exclusive(() => this.#display(resolved, resolved.select ? 'selection' : 'navigation'));
  }

  #turn(dir: 1 | -1, distance?: number): Promise<void> {
    return this.#exclusive(async () => {
      let crossed = false;
      if (this.scrolled) {
        const step = distance ?? this.size;
        const max = this.viewSize - this.size;
        if (dir > 0 ? this.start < max - 1 : this.start > 1) {
          await this.#scrollTo(Math.max(0, Math.min(max, this.start + dir * step)), 'page');
        } else crossed = await this.#cross(dir);
      } else {
        const page = this.page + dir;
        if (page >= 1 && page <= this.pages - 2) await this.#scrollTo(page * this.size, 'page');
        else crossed = await this.#cross(dir);
      }
      if (crossed || !this.hasAttribute('animated')) await wait(PAUSE_MS);
    });
  }

  async #cross(dir: 1 | -1): Promise<boolean> {
    const index = this.#adjacent(dir);
    if (index === null) return false;
    await this.#display({ index, anchor: dir > 0 ? 0 : 1 }, 'page');
    this.#anchor = this.#lastRange;
    return true;
  }

  next(distance?: number): Promise<void> {
    return this.#turn(1, distance);
  }

  prev(distance?: number): Promise<void> {
    return this.#turn(-1, distance);
  }

  #goToLinear(index: number | null, anchor = 0): Promise<void> {
    return index === null ? Promise.resolve() : this.goTo({ index, anchor });
  }

  prevSection(): Promise<void> {
    return this.#goToLinear(this.#adjacent(-1));
  }

  nextSection(): Promise<void> {
    return this.#goToLinear(this.#adjacent(1));
  }

  firstSection(): Promise<void> {
    const index = this.#sections.findIndex((s) => s.linear !== 'no');
    return this.#goToLinear(index < 0 ? null : index);
  }

  lastSection(): Promise<void> {
    const index = this.#sections.findLastIndex((s) => s.linear !== 'no');
    return this.#goToLinear(index < 0 ? null : index);
  }

  /** Finger velocity in px/ms; lands on the page nearest the release point pushed by it. */
  snap(vx: number, vy: number): Promise<void> {
    if (this.scrolled) return Promise.resolve();
    return this.#exclusive(async () => {
      const size = this.size;
      const velocity = this.#axisY ? -vy : this.#reverse ? vx : -vx;
      const at = this.start / size;
      const pushed = Math.round(at + (velocity * TURN_MS) / size);
      const page = Math.min(Math.ceil(at), Math.max(Math.floor(at), pushed));
      if (page < 1 || page > this.pages - 2) {
        const dir = page < 1 ? -1 : 1;
        if (await this.#cross(dir)) return;
        await this.#scrollTo(page < 1 ? size : (this.pages - 2) * size, 'snap');
        return;
      }
      await this.#scrollTo(page * size, 'snap');
    });
  }

  setStyles(styles: string | [string, string]): void {
    this.#styles = typeof styles === 'string' ? ['', styles] : [styles[0] ?? '', styles[1] ?? ''];
    const view = this.#view;
    if (!view) return;
    view.setStyles(...this.#styles);
    view.readDocument();
    this.render();
  }

  focusView(): void {
    this.#view?.frame.contentWindow?.focus();
  }

  destroy(): void {
    this.#dropPrepared();
    this.#dropSpare();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#resize.disconnect();
    this.#view?.destroy();
    this.#loaded?.unload?.();
    this.#loaded = null;
    this.#ahead.clear();
    this.#view = null;
  }

  // ----- input inside the section -----

  #onScroll(): void {
    this.dispatchEvent(new Event('scroll'));
    const own = Math.abs(this.start - this.#expected) < 1;
    if (!this.scrolled) {
      // Pointer selection may drag the container; pages only move on purpose.
      if (!own && !this.#touch && Number.isFinite(this.#expected)) this.#setPosition(this.#expected);
      return;
    }
    if (own) return;
    // From here on the reader holds the position: scrolling back to where the
    // last navigation left it is the reader's move too.
    this.#expected = Number.NaN;
    clearTimeout(this.#settle);
    this.#settle = setTimeout(() => {
      if (!this.#locked) this.#relocate('scroll');
    }, SCROLL_SETTLE_MS);
  }

  #listen(doc: Document): void {
    doc.addEventListener('touchstart', (e) => this.#touchStart(e), { passive: true });
    doc.addEventListener('touchmove', (e) => this.#touchMove(e), { passive: false });
    doc.addEventListener('touchend', (e) => this.#touchEnd(e));
    doc.addEventListener('pointerdown', () => {
      this.#pointerDown = true;
      this.#keyboard = false;
    });
    doc.addEventListener('pointerup', () => (this.#pointerDown = false));
    doc.addEventListener('keydown', () => (this.#keyboard = true));
    doc.addEventListener('selectionchange', () => this.#onSelection(doc));
    doc.addEventListener('focusin', (e) => {
      if (this.#locked || !(e.target instanceof doc.defaultView!.Element)) return;
      void this.#scrollToAnchor(e.target, false, 'navigation');
    });
  }

  #onSelection(doc: Document): void {
    if (this.scrolled || this.#pointerDown || !this.#keyboard || this.#locked) return;
    const selection = doc.getSelection();
    if (!selection || selection.isCollapsed || !selection.focusNode) return;
    const focus = doc.createRange();
    focus.setStart(selection.focusNode, selection.focusOffset);
    focus.collapse(true);
    const pos = this.#anchorPosition(focus);
    if (pos !== null && Math.abs(pos - this.start) >= 1) void this.#scrollTo(pos, 'selection');
  }

  #touchStart(e: TouchEvent): void {
    const t = e.touches[0];
    if (e.touches.length !== 1 || !t) {
      this.#touch = null;
      return;
    }
    this.#touch = { x: t.screenX, y: t.screenY, lx: t.screenX, ly: t.screenY, start: this.start, pos: this.start, t: e.timeStamp, vx: 0, vy: 0 };
  }

  #touchMove(e: TouchEvent): void {
    const touch = this.#touch;
    const t = e.touches[0];
    if (!touch || !t || this.scrolled || this.#locked) return;
    if ((window.visualViewport?.scale ?? 1) > 1) return;
    const selection = this.#view?.doc?.getSelection();
    if (selection && !selection.isCollapsed) return;
    e.preventDefault();
    const dx = t.screenX - touch.x;
    const dy = t.screenY - touch.y;
    const delta = this.#axisY ? -dy : this.#reverse ? dx : -dx;
    const size = this.size;
    const pos = Math.min(touch.start + size, Math.max(touch.start - size, touch.start + delta));
    const dt = Math.max(1, e.timeStamp - touch.t);
    touch.vx = (t.screenX - touch.lx) / dt;
    touch.vy = (t.screenY - touch.ly) / dt;
    touch.lx = t.screenX;
    touch.ly = t.screenY;
    touch.t = e.timeStamp;
    touch.pos = pos;
    this.#setPosition(Math.max(0, pos));
  }

  #touchEnd(_e: TouchEvent): void {
    const touch = this.#touch;
    this.#touch = null;
    if (!touch || Math.abs(touch.pos - touch.start) < 1) return;
    if ((window.visualViewport?.scale ?? 1) > 1) return;
    void this.snap(touch.vx, touch.vy);
  }
}
