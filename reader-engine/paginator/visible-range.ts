// The text shown between two edges along the reading direction. Rects are
// mapped to [a, b) intervals of reading distance by `interval`, so one walk
// serves columns, rtl and vertical writing alike.
export type Interval = (rect: DOMRect) => [number, number];

const enum Side {
  Before = -1,
  Inside = 0,
  After = 1,
}

function sideOf([a, b]: [number, number], from: number, to: number): Side {
  if (b <= from) return Side.Before;
  if (a >= to) return Side.After;
  return Side.Inside;
}

function touches(rects: DOMRect[], interval: Interval, from: number, to: number): boolean {
  for (const r of rects) if ((r.width || r.height) && sideOf(interval(r), from, to) === Side.Inside) return true;
  return false;
}

// In a long multi-column chapter each box query costs microseconds and a page
// turn asks for thousands; the boxes stay put while nothing changes the
// document, its viewport or scroll, its fonts or its media, so they are kept
// until one of those does.
class Boxes {
  readonly #doc: Document;
  readonly #observer: MutationObserver;
  readonly #elements = new Map<Element, DOMRect>();
  readonly #texts = new Map<Node, DOMRect[]>();
  #viewport = '';

  constructor(doc: Document) {
    this.#doc = doc;
    const drop = () => this.#clear();
    this.#observer = new MutationObserver(drop);
    this.#observer.observe(doc, { subtree: true, childList: true, attributes: true, characterData: true });
    for (const type of ['load', 'error', 'scroll', 'resize']) doc.addEventListener(type, drop, true);
    doc.fonts?.addEventListener('loadingdone', drop);
  }

  #clear(): void {
    this.#elements.clear();
    this.#texts.clear();
  }

  /** Drops what a change since the last walk may have moved. */
  check(): void {
    const win = this.#doc.defaultView;
    const viewport = win ? `${win.innerWidth} ${win.innerHeight} ${win.scrollX} ${win.scrollY}` : '';
    if (this.#observer.takeRecords().length || viewport !== this.#viewport) this.#clear();
    this.#viewport = viewport;
  }

  element(el: Element): DOMRect {
    let rect = this.#elements.get(el);
    if (!rect) this.#elements.set(el, (rect = el.getBoundingClientRect()));
    return rect;
  }

  text(node: Text): DOMRect[] {
    let rects = this.#texts.get(node);
    if (!rects) {
      const range = this.#doc.createRange();
      range.selectNodeContents(node);
      this.#texts.set(node, (rects = Array.from(range.getClientRects())));
    }
    return rects;
  }
}

const boxesOf = new WeakMap<Document, Boxes>();

function boxes(doc: Document): Boxes {
  let found = boxesOf.get(doc);
  if (!found) boxesOf.set(doc, (found = new Boxes(doc)));
  found.check();
  return found;
}

// Only characters with a box count; collapsed white space has none.
function charSide(doc: Document, node: Text, i: number, interval: Interval, from: number, to: number): Side | null {
  const range = doc.createRange();
  range.setStart(node, i);
  range.setEnd(node, i + 1);
  const rect = range.getBoundingClientRect();
  if (!rect.width && !rect.height) return null;
  return sideOf(interval(rect), from, to);
}

// The first offset whose character is `past` the boundary; characters are in reading order.
function bisect(node: Text, past: (offset: number) => boolean): number {
  let lo = 0;
  let hi = node.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (past(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

export function visibleRange(doc: Document, from: number, to: number, interval: Interval): Range | null {
  const body = doc.body;
  if (!body) return null;
  let first: Node | null = null;
  let last: Node | null = null;
  const take = (node: Node): void => {
    first ??= node;
    last = node;
  };
  const known = boxes(doc);
  const walk = (parent: Node): void => {
    for (let node = parent.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (!node.nodeValue?.trim()) continue;
        if (touches(known.text(node as Text), interval, from, to)) take(node);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const rect = known.element(node as Element);
        if (!rect.width && !rect.height) {
          walk(node);
          continue;
        }
        const [a, b] = interval(rect);
        if (b <= from || a >= to) continue;
        if (a >= from && b <= to) take(node);
        else walk(node);
      }
    }
  };
  walk(body);
  const range = doc.createRange();
  if (!first || !last) {
    range.setStart(body, 0);
    range.collapse(true);
    return range;
  }
  const start: Node = first;
  const end: Node = last;
  const side = (node: Text) => (offset: number) => charSide(doc, node, offset, interval, from, to);
  if (start.nodeType === Node.TEXT_NODE) range.setStart(start, bisect(start as Text, (i) => side(start as Text)(i) !== Side.Before));
  else range.setStartBefore(start);
  if (end.nodeType === Node.TEXT_NODE) range.setEnd(end, bisect(end as Text, (i) => side(end as Text)(i) === Side.After));
  else range.setEndAfter(end);
  if (range.collapsed && start !== end) range.setEnd(end, end.nodeType === Node.TEXT_NODE ? (end as Text).length : end.childNodes.length);
  return range;
}
