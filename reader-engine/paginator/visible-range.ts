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

function touches(rects: DOMRectList | DOMRect[], interval: Interval, from: number, to: number): boolean {
  for (const r of rects) if ((r.width || r.height) && sideOf(interval(r), from, to) === Side.Inside) return true;
  return false;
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
  const walk = (parent: Node): void => {
    for (let node = parent.firstChild; node; node = node.nextSibling) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (!node.nodeValue?.trim()) continue;
        const range = doc.createRange();
        range.selectNodeContents(node);
        if (touches(range.getClientRects(), interval, from, to)) take(node);
      } else if (node.nodeType === Node.ELEMENT_NODE) {
        const rect = (node as Element).getBoundingClientRect();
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
