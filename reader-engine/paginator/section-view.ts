// One shown section: its frame inside a holder that leaves a blank page
// before and after the text, and the layout applied to its document.
import type { Overlayer } from '../overlayer/index.ts';
import { BOOK_POLICY, frameBlobType, hasPolicyFirst, sanitizeCSS } from '../sanitize/index.ts';
import { frameSandbox } from './frame-trust.ts';
import { createStyle } from './nonce.ts';
import type { SectionSource } from './source.ts';

export interface Layout {
  flow: 'paginated' | 'scrolled';
  width: number;
  height: number;
  gap: number;
  margin: number;
  columnWidth: number;
  columnCount: number;
}

export interface DocumentBackground {
  color: string;
  image: string;
  size: string;
  position: string;
  repeat: string;
  attachment: string;
}

const MEDIA = 'img, svg, video';

interface Placement {
  frameWidth: number;
  frameHeight: number;
  holderWidth: number;
  holderHeight: number;
  offset: number;
}

// Properties set on the root and body are remembered, so that a new layout
// removes them without touching the book's own inline styles.
const applied = new WeakMap<Element, Set<string>>();

function setStyles(el: HTMLElement | SVGElement, styles: Record<string, string>): void {
  let names = applied.get(el);
  if (!names) applied.set(el, (names = new Set()));
  for (const [name, value] of Object.entries(styles)) {
    el.style.setProperty(name, value, 'important');
    names.add(name);
  }
}

function clearStyles(el: HTMLElement): void {
  for (const name of applied.get(el) ?? []) el.style.removeProperty(name);
  applied.delete(el);
}

function takeBackground(doc: Document): DocumentBackground {
  const win = doc.defaultView!;
  const read = (el: Element): DocumentBackground => {
    const s = win.getComputedStyle(el);
    return {
      color: s.backgroundColor,
      // Painted in the reader's page, whose policy admits remote images.
      image: sanitizeCSS(s.backgroundImage),
      size: s.backgroundSize,
      position: s.backgroundPosition,
      repeat: s.backgroundRepeat,
      attachment: s.backgroundAttachment,
    };
  };
  const transparent = (b: DocumentBackground): boolean => (b.color === 'rgba(0, 0, 0, 0)' || b.color === 'transparent') && b.image === 'none';
  let source: HTMLElement = doc.body;
  let background = read(source);
  if (transparent(background)) {
    source = doc.documentElement;
    background = read(source);
  }
  source.style.setProperty('background', 'none', 'important');
  return background;
}

export class SectionView {
  readonly holder: HTMLDivElement;
  readonly frame: HTMLIFrameElement;
  doc: Document | null = null;
  vertical = false;
  rtl = false;
  background: DocumentBackground | null = null;
  layout: Layout | null = null;
  overlayer: Overlayer | null = null;
  #styles: [HTMLStyleElement, HTMLStyleElement] | null = null;
  #observer: ResizeObserver | null = null;
  #onExpand: () => void;
  #textSize = 0;
  #placement: Placement | null = null;
  // the body's size at the last measure, in its writing mode's inline and block sizes
  #measuredBody: [number, number] | null = null;
  #bodySize: [number, number] | null = null;
  // ends a load still waiting for its frame: a removed frame never loads
  #abandon: (() => void) | null = null;
  #destroyed = false;

  constructor(onExpand: () => void) {
    this.#onExpand = onExpand;
    this.holder = document.createElement('div');
    this.holder.style.position = 'relative';
    this.holder.style.overflow = 'hidden';
    this.frame = document.createElement('iframe');
    this.frame.setAttribute('part', 'filter');
    this.frame.setAttribute('scrolling', 'no');
    // Where supported, the book policy also binds markup that lacks its meta.
    this.frame.setAttribute('csp', BOOK_POLICY);
    // Not laid out while it loads: its first layout is the one with the reader's styles.
    Object.assign(this.frame.style, { position: 'absolute', border: '0', display: 'none', visibility: 'hidden' });
    this.holder.append(this.frame);
  }

  get trusted(): boolean {
    return this.doc !== null;
  }

  /** Loads the markup into the frame; the holder must already be in the page. */
  async load(source: SectionSource, nonce: string | null): Promise<void> {
    if (this.#destroyed) return;
    // a frame loaded before (a spare one) is hidden again until its new document is styled
    this.frame.style.display = 'none';
    this.doc = null;
    this.#styles = null;
    this.frame.setAttribute('sandbox', frameSandbox(source.markup, source.type));
    // The charset is fixed: a book's own declaration must not pick a decoder.
    const url = URL.createObjectURL(new Blob([source.markup], { type: frameBlobType(source.type) }));
    try {
      await new Promise<void>((resolve) => {
        this.#abandon = resolve;
        this.frame.addEventListener('load', () => resolve(), { once: true });
        this.frame.src = url;
      });
    } finally {
      this.#abandon = null;
      URL.revokeObjectURL(url);
    }
    if (this.#destroyed) return;
    this.frame.style.display = 'block';
    this.frame.style.visibility = '';
    let doc: Document | null = null;
    try {
      doc = this.frame.contentDocument;
    } catch {
      doc = null;
    }
    if (!doc) return;
    if (!doc.head || !doc.body) throw new Error('Failed to load section document');
    const before = createStyle(doc, nonce);
    const after = createStyle(doc, nonce);
    // The policy meta stays the first head child.
    const policy = hasPolicyFirst(doc) ? doc.head.firstElementChild : null;
    if (policy) policy.after(before);
    else doc.head.prepend(before);
    doc.head.append(after);
    this.#styles = [before, after];
    this.doc = doc;
  }

  /** Reads direction and background once the reader page's styles are in. */
  readDocument(): void {
    const doc = this.doc;
    if (!doc) return;
    const style = doc.defaultView!.getComputedStyle(doc.body);
    this.vertical = style.writingMode.startsWith('vertical');
    this.rtl = doc.body.dir === 'rtl' || style.direction === 'rtl' || doc.documentElement.dir === 'rtl';
    this.background = takeBackground(doc);
  }

  setStyles(before: string, after: string): void {
    if (!this.#styles) return;
    this.#styles[0].textContent = before;
    this.#styles[1].textContent = after;
  }

  watch(): void {
    const doc = this.doc;
    if (!doc) return;
    // The first report of the body's size comes with the first frame: when it
    // is the size just laid out, laying out again would only hold that frame back.
    this.#observer = new ResizeObserver(([entry]) => {
      const box = entry?.borderBoxSize?.[0];
      const known = this.#bodySize;
      this.#bodySize = null;
      if (known && box && Math.abs(box.inlineSize - known[0]) < 1 && Math.abs(box.blockSize - known[1]) < 1) return;
      this.expand();
    });
    this.#bodySize = this.#measuredBody;
    this.#observer.observe(doc.body, { box: 'border-box' });
    // fonts still loading once the text was laid out change it again
    if (doc.fonts && doc.fonts.status !== 'loaded') void doc.fonts.ready.then(() => this.expand());
  }

  apply(layout: Layout): void {
    this.layout = layout;
    const doc = this.doc;
    if (!doc) {
      this.expand();
      return;
    }
    const root = doc.documentElement;
    const body = doc.body;
    const { gap, margin, width, height, columnWidth } = layout;
    clearStyles(root);
    clearStyles(body);
    if (layout.flow === 'scrolled') {
      setStyles(root, {
        'box-sizing': 'border-box',
        padding: this.vertical ? `${gap}px ${margin * 1.5}px` : `0 ${gap}px`,
        [this.vertical ? 'padding-left' : 'padding-bottom']: `${500 + (this.vertical ? margin * 1.5 : 0)}px`,
        width: 'auto',
        height: 'auto',
        'column-width': 'auto',
        columns: 'auto',
      });
      setStyles(body, {
        [this.vertical ? 'max-height' : 'max-width']: `${columnWidth}px`,
        margin: 'auto',
      });
    } else {
      const size = this.vertical ? height : width;
      const columnSize = size / layout.columnCount - (this.vertical ? margin : gap);
      setStyles(root, {
        'box-sizing': 'border-box',
        'column-width': `${Math.trunc(columnSize)}px`,
        'column-gap': `${this.vertical ? margin : gap}px`,
        'column-fill': 'auto',
        [this.vertical ? 'width' : 'height']: `${this.vertical ? width : height}px`,
        padding: this.vertical ? `${margin / 2}px ${gap}px` : `0 ${gap / 2}px`,
        overflow: 'hidden',
        'overflow-wrap': 'break-word',
        border: 'none',
        margin: '0',
        'max-width': 'none',
        'max-height': 'none',
        'min-width': '0',
        'min-height': '0',
      });
      setStyles(body, { margin: '0', 'max-width': 'none', 'max-height': 'none' });
    }
    const limit = this.vertical ? `${width - margin * 2}px` : `${height - margin * 2}px`;
    for (const el of doc.querySelectorAll<HTMLElement | SVGElement>(MEDIA)) {
      const declared = Number.parseFloat(el.getAttribute('width') ?? '');
      const minimum = Number.isFinite(declared) ? `${declared}px` : '20px';
      setStyles(el, {
        [this.vertical ? 'max-width' : 'max-height']: limit,
        [this.vertical ? 'min-height' : 'min-width']: `min(${minimum}, 100%)`,
        'object-fit': 'contain',
        'break-inside': 'avoid',
        'box-sizing': 'border-box',
      });
      if (!this.vertical && !el.hasAttribute('width')) el.style.setProperty('max-width', '100%', 'important');
    }
    this.expand();
  }

  /** The text's extent rounded up to pages; the holder adds a blank page each side. */
  expand(): void {
    const layout = this.layout;
    if (!layout) return;
    const { width, height } = layout;
    const doc = this.doc;
    if (layout.flow === 'scrolled') {
      const w = doc ? (this.vertical ? doc.documentElement.scrollWidth : width) : width;
      const h = doc ? (this.vertical ? height : doc.documentElement.scrollHeight) : height;
      this.#place({ frameWidth: w, frameHeight: h, holderWidth: w, holderHeight: h, offset: 0 });
    } else {
      const size = this.vertical ? height : width;
      let pages = 1;
      if (doc) {
        // Measured on a one-page frame: the overflowing columns give the extent.
        this.frame.style.width = `${width}px`;
        this.frame.style.height = `${height}px`;
        const range = doc.createRange();
        range.selectNodeContents(doc.body);
        const rect = range.getBoundingClientRect();
        const extent = this.vertical ? rect.bottom : this.rtl ? width - rect.left : rect.right;
        // as the size observer reports a body broken into columns: one column's
        // inline size, and the block sizes of its pieces added up
        const pieces = Array.from(doc.body.getClientRects());
        const inline = pieces[0] ? (this.vertical ? pieces[0].height : pieces[0].width) : 0;
        const block = pieces.reduce((sum, r) => sum + (this.vertical ? r.width : r.height), 0);
        this.#measuredBody = [inline, block];
        pages = Math.max(1, Math.ceil(Math.round(extent) / size));
      }
      const text = pages * size;
      this.#place(
        this.vertical
          ? { frameWidth: width, frameHeight: text, holderWidth: width, holderHeight: text + 2 * size, offset: size }
          : { frameWidth: text, frameHeight: height, holderWidth: text + 2 * size, holderHeight: height, offset: size },
      );
    }
    this.#onExpand();
  }

  get textSize(): number {
    return this.#textSize;
  }

  #place(p: Placement): void {
    this.#placement = p;
    this.#textSize = this.vertical && this.layout?.flow !== 'scrolled' ? p.frameHeight : p.frameWidth;
    this.holder.style.width = `${p.holderWidth}px`;
    this.holder.style.height = `${p.holderHeight}px`;
    const paginated = this.layout?.flow !== 'scrolled';
    for (const el of [this.frame, this.overlayer?.element].filter((e): e is HTMLIFrameElement | SVGSVGElement => !!e)) {
      el.style.position = 'absolute';
      el.style.width = `${p.frameWidth}px`;
      el.style.height = `${p.frameHeight}px`;
      el.style.top = paginated && this.vertical ? `${p.offset}px` : '0';
      el.style.left = paginated && !this.vertical && !this.rtl ? `${p.offset}px` : this.rtl && !this.vertical ? 'auto' : '0';
      el.style.right = paginated && !this.vertical && this.rtl ? `${p.offset}px` : this.rtl && !this.vertical ? '0' : 'auto';
    }
    this.overlayer?.redraw();
  }

  attachOverlayer(overlayer: Overlayer): void {
    this.overlayer = overlayer;
    this.holder.append(overlayer.element);
    // placed where the text was last measured; measuring again would find the same
    if (this.#placement) {
      this.#place(this.#placement);
      this.#onExpand();
    } else this.expand();
  }

  destroy(): void {
    this.#destroyed = true;
    this.#abandon?.();
    this.#observer?.disconnect();
    this.holder.remove();
    this.doc = null;
  }
}
