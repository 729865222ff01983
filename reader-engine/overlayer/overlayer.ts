// An SVG layer over one shown section: drawings kept by key so they can be
// replaced, redrawn after layout and hit-tested.
//
// A change to the page makes the next measurement lay it out again, so
// measuring and placing one drawing after another costs a layout per drawing:
// `redraw` measures all before it changes any, and `queue` lets many
// additions place their elements together at the end of the task.
const SVG_NS = 'http://www.w3.org/2000/svg';

/** Elements that start a block of text: drawings and speech both break at them. */
export const BLOCK_TAGS: ReadonlySet<string> = new Set([
  'article', 'aside', 'audio', 'blockquote', 'caption', 'details', 'dialog', 'div', 'dl', 'dt', 'dd',
  'figure', 'footer', 'form', 'figcaption', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr',
  'li', 'main', 'math', 'nav', 'ol', 'p', 'pre', 'section', 'tr',
]);

export interface OverlayRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
  badge?: boolean;
}

export type DrawOptions = Record<string, unknown>;
export type DrawFunction = (rects: OverlayRect[], options: DrawOptions) => SVGElement;
export type RangeSource = Range | ((doc: Document) => Range);

interface Drawing {
  range: Range;
  draw: DrawFunction;
  options: DrawOptions;
  element: SVGElement;
  rects: OverlayRect[];
}

const holdsText = (el: Element): boolean => !!el.textContent?.trim();

/** The range cut at the innermost blocks that hold text, so gaps between blocks stay undrawn. */
export function splitRange(range: Range): Range[] {
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  const blocks: Element[] = [];
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node as Element;
    if (BLOCK_TAGS.has(el.localName.toLowerCase()) && holdsText(el)) blocks.push(el);
  }
  // In document order a block's first descendant block follows it directly.
  const innermost = blocks.filter((el, i) => !(blocks[i + 1] && el.contains(blocks[i + 1]!)));
  const pieces: Range[] = [];
  for (const block of innermost) {
    if (!range.intersectsNode(block)) continue;
    const piece = doc.createRange();
    piece.selectNodeContents(block);
    if (piece.compareBoundaryPoints(Range.START_TO_START, range) < 0) piece.setStart(range.startContainer, range.startOffset);
    if (piece.compareBoundaryPoints(Range.END_TO_END, range) > 0) piece.setEnd(range.endContainer, range.endOffset);
    if (!piece.collapsed) pieces.push(piece);
  }
  return pieces.length ? pieces : [range];
}

// WebKit (not Chromium) reports rects without the body's CSS zoom.
function zoomOf(doc: Document): number {
  const ua = doc.defaultView?.navigator.userAgent ?? '';
  if (!/AppleWebKit/.test(ua) || /Chrome|Chromium|CriOS|Edg/.test(ua)) return 1;
  const body = doc.body;
  if (!body) return 1;
  const zoom = Number.parseFloat(doc.defaultView!.getComputedStyle(body).getPropertyValue('zoom') || body.style.getPropertyValue('zoom'));
  return Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
}

function rectsOf(range: Range): OverlayRect[] {
  const doc = range.startContainer.ownerDocument ?? document;
  const zoom = zoomOf(doc);
  return splitRange(range).flatMap((piece) =>
    Array.from(piece.getClientRects(), (r) => ({
      left: r.left * zoom,
      top: r.top * zoom,
      right: r.right * zoom,
      bottom: r.bottom * zoom,
      width: r.width * zoom,
      height: r.height * zoom,
    })),
  );
}

const svg = <K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number> = {}): SVGElementTagNameMap[K] => {
  const el = document.createElementNS(SVG_NS, name);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  return el;
};

const isVertical = (options: DrawOptions): boolean => String(options.writingMode ?? '').startsWith('vertical');
const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const str = (value: unknown, fallback: string): string => (typeof value === 'string' && value ? value : fallback);

// The badge's bottom left corner: the last rect's top right (bottom right when vertical).
function badgeCorner(rects: OverlayRect[], options: DrawOptions): { x: number; y: number } | null {
  const last = rects.at(-1);
  if (!last) return null;
  return { x: last.right, y: isVertical(options) ? last.bottom : Math.max(last.top, 16) };
}

export class Overlayer {
  readonly #svg: SVGSVGElement;
  readonly #doc: Document;
  readonly #map = new Map<string, Drawing>();
  #changes: (() => void)[] = [];

  constructor(doc: Document) {
    this.#doc = doc;
    this.#svg = svg('svg');
    Object.assign(this.#svg.style, { position: 'absolute', top: '0', left: '0', width: '100%', height: '100%', pointerEvents: 'none' });
  }

  get element(): SVGSVGElement {
    this.#flush();
    return this.#svg;
  }

  add(key: string, source: RangeSource, draw: DrawFunction, options: DrawOptions = {}): void {
    this.queue(key, source, draw, options);
    this.#flush();
  }

  /** `add`, with the element placed at the end of the task (or at the next read of `element`). */
  queue(key: string, source: RangeSource, draw: DrawFunction, options: DrawOptions = {}): void {
    const old = this.#map.get(key);
    if (old) {
      this.#change(() => old.element.remove());
      this.#map.delete(key);
    }
    const range = typeof source === 'function' ? source(this.#doc) : source;
    if (!range) return;
    const drawing = this.#make(range, draw, options);
    this.#change(() => this.#place(drawing, options));
    this.#map.set(key, drawing);
  }

  remove(key: string): void {
    const old = this.#map.get(key);
    if (old) this.#change(() => old.element.remove());
    this.#map.delete(key);
    this.#flush();
  }

  redraw(): void {
    for (const [key, { range, draw, options, element }] of this.#map) {
      const drawing = this.#make(range, draw, options);
      this.#change(() => element.replaceWith(drawing.element));
      this.#map.set(key, drawing);
    }
    this.#flush();
  }

  #change(apply: () => void): void {
    if (this.#changes.length === 0) queueMicrotask(() => this.#flush());
    this.#changes.push(apply);
  }

  #flush(): void {
    const changes = this.#changes;
    this.#changes = [];
    for (const apply of changes) apply();
  }

  /** [key, range, badge hit] of the newest drawing under the point, else []. */
  hitTest({ x, y }: { x: number; y: number }): [string, Range, boolean] | [] {
    const drawings = [...this.#map].reverse();
    for (const [key, { range, rects }] of drawings) {
      for (const r of rects) {
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) return [key, range, !!r.badge];
      }
    }
    return [];
  }

  #make(range: Range, draw: DrawFunction, options: DrawOptions): Drawing {
    const rects = rectsOf(range);
    const element = draw(rects, options);
    if (options.tailBadge) {
      const badge = Overlayer.tailBadge(rects, options);
      const corner = badgeCorner(rects, options);
      if (corner) {
        const { x, y } = corner;
        rects.push({ left: x, top: y - 16, right: x + 16, bottom: y, width: 16, height: 16, badge: true });
      }
      const group = svg('g');
      group.append(element, badge);
      return { range, draw, options, element: group, rects };
    }
    return { range, draw, options, element, rects };
  }

  #place(drawing: Drawing, options: DrawOptions): void {
    if (options.tailBadge) this.#svg.append(drawing.element);
    else this.#svg.prepend(drawing.element);
  }

  static underline(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const color = str(options.color, 'red');
    const width = num(options.width, 2);
    const padding = num(options.padding, 0);
    const vertical = isVertical(options);
    const g = svg('g', options.dashed ? { stroke: color, 'stroke-width': width, 'stroke-dasharray': '4 4' } : { fill: color });
    for (const r of rects) {
      if (options.dashed) {
        g.append(
          vertical
            ? svg('line', { x1: r.right - width / 2 + padding, y1: r.top, x2: r.right - width / 2 + padding, y2: r.bottom })
            : svg('line', { x1: r.left, y1: r.bottom - width / 2 + padding, x2: r.right, y2: r.bottom - width / 2 + padding }),
        );
      } else {
        g.append(
          vertical
            ? svg('rect', { x: r.right - width + padding, y: r.top, width, height: r.height })
            : svg('rect', { x: r.left, y: r.bottom - width + padding, width: r.width, height: width }),
        );
      }
    }
    return g;
  }

  static strikethrough(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const width = num(options.width, 2);
    const vertical = isVertical(options);
    const g = svg('g', { fill: str(options.color, 'red') });
    for (const r of rects) {
      g.append(
        vertical
          ? svg('rect', { x: r.left + (r.width - width) / 2, y: r.top, width, height: r.height })
          : svg('rect', { x: r.left, y: r.top + (r.height - width) / 2, width: r.width, height: width }),
      );
    }
    return g;
  }

  static squiggly(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const width = num(options.width, 2);
    const padding = num(options.padding, 0);
    const vertical = isVertical(options);
    const g = svg('g', { fill: 'none', stroke: str(options.color, 'red'), 'stroke-width': width });
    const amplitude = width * 1.5;
    for (const r of rects) {
      const length = vertical ? r.height : r.width;
      const count = Math.max(1, Math.round(length / amplitude / 1.5));
      const step = length / count;
      const base = vertical ? r.right + padding : r.bottom + padding;
      const points: string[] = [];
      for (let i = 0; i <= count; i++) {
        const along = (vertical ? r.top : r.left) + i * step;
        const across = base + (i % 2 ? -amplitude / 2 : amplitude / 2);
        points.push(vertical ? `${across},${along}` : `${along},${across}`);
      }
      g.append(svg('polyline', { points: points.join(' ') }));
    }
    return g;
  }

  static highlight(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const padding = num(options.padding, 0);
    const g = svg('g', { fill: str(options.color, 'red') });
    g.style.opacity = typeof options.opacity === 'number' ? String(options.opacity) : 'var(--overlayer-highlight-opacity, .3)';
    g.style.mixBlendMode = 'var(--overlayer-highlight-blend-mode, normal)';
    for (const r of rects) {
      g.append(svg('rect', { x: r.left - padding, y: r.top - padding, width: r.width + padding * 2, height: r.height + padding * 2 }));
    }
    return g;
  }

  static outline(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const padding = num(options.padding, 0);
    const radius = num(options.radius, 3);
    const g = svg('g', { fill: 'none', stroke: str(options.color, 'red'), 'stroke-width': num(options.width, 3) });
    for (const r of rects) {
      g.append(
        svg('rect', { x: r.left - padding, y: r.top - padding, width: r.width + padding * 2, height: r.height + padding * 2, rx: radius }),
      );
    }
    return g;
  }

  static copyImage([rect]: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const g = svg('g');
    if (rect && typeof options.src === 'string') {
      g.append(svg('image', { href: options.src, x: rect.left, y: rect.top, width: rect.width, height: rect.height }));
    }
    return g;
  }

  /** A note badge at the end of the text. */
  static tailBadge(rects: OverlayRect[], options: DrawOptions = {}): SVGElement {
    const g = svg('g');
    const corner = badgeCorner(rects, options);
    if (!corner) return g;
    const { x, y } = corner;
    g.style.cursor = 'pointer';
    g.style.pointerEvents = 'auto';
    g.append(
      svg('path', {
        d: `M ${x} ${y} L ${x} ${y - 8} A 8 8 0 0 1 ${x + 16} ${y - 8} A 8 8 0 0 1 ${x + 8} ${y} Z`,
        fill: '#007BFF',
        stroke: '#007BFF',
        'stroke-width': 1.5,
      }),
      svg('line', { x1: x + 4, y1: y - 10, x2: x + 12, y2: y - 10, stroke: 'white', 'stroke-width': 1.5 }),
      svg('line', { x1: x + 4, y1: y - 6, x2: x + 10, y2: y - 6, stroke: 'white', 'stroke-width': 1.5 }),
    );
    return g;
  }
}
