// Canonical fragment identifiers: every stored position of a book is one.
// Paths start below the root element; elements take even indices from 2,
// runs of adjacent text take the odd ones between them.

export interface Step {
  index: number;
  id?: string;
  offset?: number;
  temporal?: number;
  spatial?: number[];
  text?: string[];
  side?: string;
}
export type Path = Step[];
export interface RangeCFI {
  parent: Path[];
  start: Path[];
  end: Path[];
}
export type CFI = Path[] | RangeCFI;

/** Answers FILTER_ACCEPT, FILTER_REJECT (node left out) or FILTER_SKIP (its children take its place). */
export type NodeFilterFn = (node: Node) => number;

const ACCEPT = 1;
const REJECT = 2;
const SKIP = 3;
const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;

const WRAPPED = /^epubcfi\((.*)\)$/s;

export const isCFI = (value: unknown): value is string => typeof value === 'string' && WRAPPED.test(value);

export const isRange = (cfi: CFI): cfi is RangeCFI => !Array.isArray(cfi) && 'parent' in cfi;

// --- parsing ---------------------------------------------------------------

type Token = ['/' | ':' | '~', number] | ['@', number[]] | ['[', string] | ['!' | ',', null];

function tokenize(text: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  const number = (): string => {
    const m = /^-?\d+(\.\d+)?/.exec(text.slice(i));
    if (!m) throw new Error(`Invalid CFI: number expected at ${i}`);
    i += m[0].length;
    return m[0];
  };
  while (i < text.length) {
    const c = text[i]!;
    if (c === '/' || c === ':' || c === '~') {
      i++;
      const value = Number(number());
      if (c !== '~' && !Number.isInteger(value)) throw new Error('Invalid CFI: integer expected');
      out.push([c, value]);
    } else if (c === '@') {
      i++;
      const x = Number(number());
      if (text[i] === ':') {
        i++;
        out.push(['@', [x, Number(number())]]);
      } else out.push(['@', [x]]);
    } else if (c === '[') {
      i++;
      let value = '';
      for (;;) {
        if (i >= text.length) throw new Error('Invalid CFI: unterminated assertion');
        const d = text[i++]!;
        if (d === '^') {
          // keep the escape so that ";" and "," inside an assertion stay literal
          if (i >= text.length) throw new Error('Invalid CFI: dangling escape');
          value += '^' + text[i++]!;
        } else if (d === ']') break;
        else value += d;
      }
      out.push(['[', value]);
    } else if (c === '!' || c === ',') {
      i++;
      out.push([c, null]);
    } else if (/\s/.test(c)) i++;
    else throw new Error(`Invalid CFI: unexpected "${c}"`);
  }
  return out;
}

// Splits on unescaped `sep`; the escapes stay for a later split, or go.
function splitEscaped(value: string, sep: string, keepEscapes = false): string[] {
  const parts: string[] = [];
  let cur = '';
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (c === '^' && i + 1 < value.length) cur += (keepEscapes ? c : '') + value[++i]!;
    else if (c === sep) {
      parts.push(cur);
      cur = '';
    } else cur += c;
  }
  parts.push(cur);
  return parts;
}

function parseAssertion(step: Step, raw: string, textual: boolean) {
  const [head = '', ...params] = splitEscaped(raw, ';', true);
  if (textual) {
    if (head) step.text = splitEscaped(head, ',');
  } else if (head) step.id = splitEscaped(head, '\u0000')[0];
  for (const param of params) {
    const [key, value = ''] = splitEscaped(param, '=');
    if (key === 's') step.side = value;
  }
}

function buildPaths(tokens: Token[]): Path[] {
  const paths: Path[] = [];
  let path: Path = [];
  let step: Step | null = null;
  const current = (): Step => {
    if (!step) {
      // a range end may start with an offset alone
      step = { index: NaN };
      path.push(step);
    }
    return step;
  };
  for (const [type, value] of tokens) {
    if (type === '/') {
      step = { index: value };
      path.push(step);
    } else if (type === ':') current().offset = value;
    else if (type === '~') current().temporal = value;
    else if (type === '@') current().spatial = value;
    else if (type === '[') {
      const s = current();
      const textual = s.offset != null || s.temporal != null || s.spatial != null;
      parseAssertion(s, value, textual);
    } else if (type === '!') {
      paths.push(path);
      path = [];
      step = null;
    }
  }
  paths.push(path);
  return paths;
}

export function parse(cfi: string): CFI {
  const m = WRAPPED.exec(cfi);
  const tokens = tokenize(m ? m[1]! : cfi);
  const parts: Token[][] = [[]];
  for (const token of tokens) {
    if (token[0] === ',') parts.push([]);
    else parts.at(-1)!.push(token);
  }
  if (parts.length === 1) return buildPaths(parts[0]!);
  if (parts.length !== 3) throw new Error('Invalid CFI: a range has a parent, a start and an end');
  return { parent: buildPaths(parts[0]!), start: buildPaths(parts[1]!), end: buildPaths(parts[2]!) };
}

// --- writing ---------------------------------------------------------------

const escapeCFI = (text: string) => text.replace(/[\^[\](),;=]/g, '^$&');

function stepToString(step: Step): string {
  let out = Number.isNaN(step.index) ? '' : `/${step.index}`;
  if (step.id) out += `[${escapeCFI(step.id)}]`;
  const textual = Number.isNaN(step.index) || step.index % 2 === 1;
  if (textual && step.offset != null) out += `:${step.offset}`;
  if (step.temporal != null) out += `~${step.temporal}`;
  if (step.spatial?.length) out += `@${step.spatial.join(':')}`;
  if (step.text?.length || step.side) {
    const text = (step.text ?? []).map(escapeCFI).join(',');
    out += `[${text}${step.side ? `;s=${step.side}` : ''}]`;
  }
  return out;
}

const pathsToString = (paths: Path[]) => paths.map((p) => p.map(stepToString).join('')).join('!');

export function toString(cfi: CFI): string {
  if (isRange(cfi)) return `epubcfi(${pathsToString(cfi.parent)},${pathsToString(cfi.start)},${pathsToString(cfi.end)})`;
  return `epubcfi(${pathsToString(cfi)})`;
}

export { escapeCFI as escape };

// --- structure -------------------------------------------------------------

const toParsed = (cfi: string | CFI): CFI => (typeof cfi === 'string' ? parse(cfi) : cfi);

// The parent's last path continues into the side's first one; a side that
// starts with an offset alone completes the parent's last step.
function joinPaths(parent: Path[], side: Path[]): Path[] {
  if (!parent.length) return side.map((p) => p.slice());
  if (!side.length) return parent.map((p) => p.slice());
  const head = parent.slice(0, -1).map((p) => p.slice());
  const last = parent.at(-1)!.slice();
  const [first = [], ...rest] = side;
  const steps = first.slice();
  if (steps.length && Number.isNaN(steps[0]!.index) && last.length) {
    last[last.length - 1] = { ...last.at(-1)!, ...withoutIndex(steps.shift()!) };
  }
  return [...head, [...last, ...steps], ...rest.map((p) => p.slice())];
}

function withoutIndex(step: Step): Omit<Step, 'index'> {
  const { index: _index, ...rest } = step;
  return rest;
}

export function collapse(cfi: string, toEnd?: boolean): string;
export function collapse(cfi: CFI, toEnd?: boolean): Path[];
export function collapse(cfi: string | CFI, toEnd = false): string | Path[] {
  if (typeof cfi === 'string') return toString(collapse(parse(cfi), toEnd));
  if (!isRange(cfi)) return cfi;
  return joinPaths(cfi.parent, toEnd ? cfi.end : cfi.start);
}

/** The two sides of a range share their steps while indices match and no offset intervenes. */
export function buildRange(start: Path[], end: Path[]): CFI {
  if (pathsEqual(start, end)) return start.map((p) => p.slice());
  const parent: Path[] = [];
  const a = start.map((p) => p.slice());
  const b = end.map((p) => p.slice());
  while (a.length > 1 && b.length > 1 && samePath(a[0]!, b[0]!)) {
    parent.push(a.shift()!);
    b.shift();
  }
  const pa = a[0] ?? [];
  const pb = b[0] ?? [];
  const shared: Path = [];
  let i = 0;
  // keep one step on each side so both ends stay paths of their own
  while (i < pa.length - 1 && i < pb.length - 1 && sameStep(pa[i]!, pb[i]!)) shared.push(pa[i++]!);
  parent.push(shared);
  a[0] = pa.slice(i);
  b[0] = pb.slice(i);
  return { parent, start: a, end: b };
}

const sameStep = (x: Step, y: Step) => x.index === y.index && x.offset == null && y.offset == null;
const samePath = (x: Path, y: Path) => x.length === y.length && x.every((s, i) => s.index === y[i]!.index && s.offset === y[i]!.offset);
const pathsEqual = (x: Path[], y: Path[]) => x.length === y.length && x.every((p, i) => samePath(p, y[i]!));

export function joinIndir(...cfis: string[]): string {
  const inner = cfis.map((c) => {
    const m = WRAPPED.exec(c);
    return m ? m[1]! : c;
  });
  return `epubcfi(${inner.join('!')})`;
}

function comparePaths(a: Path[], b: Path[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const pa = a[i];
    const pb = b[i];
    if (!pa) return -1;
    if (!pb) return 1;
    const lastPath = i === Math.max(a.length, b.length) - 1;
    for (let j = 0; j < Math.max(pa.length, pb.length); j++) {
      const sa = pa[j];
      const sb = pb[j];
      if (!sa) return -1;
      if (!sb) return 1;
      if (sa.index > sb.index) return 1;
      if (sa.index < sb.index) return -1;
      if (lastPath && j === Math.max(pa.length, pb.length) - 1) {
        const oa = sa.offset ?? 0;
        const ob = sb.offset ?? 0;
        if (oa !== ob) return oa > ob ? 1 : -1;
      }
    }
  }
  return 0;
}

export function compare(a: string | CFI, b: string | CFI): number {
  const pa = toParsed(a);
  const pb = toParsed(b);
  const starts = comparePaths(collapse(pa), collapse(pb));
  if (starts || (!isRange(pa) && !isRange(pb))) return starts;
  return comparePaths(collapse(pa, true), collapse(pb, true));
}

// --- child numbering -------------------------------------------------------

const isText = (node: Node) => node.nodeType === TEXT || node.nodeType === CDATA;

function countedChildren(node: Node, filter?: NodeFilterFn): Node[] {
  const out: Node[] = [];
  for (let child = node.firstChild; child; child = child.nextSibling) {
    if (child.nodeType !== ELEMENT && !isText(child)) continue;
    const verdict = filter ? filter(child) : ACCEPT;
    if (verdict === REJECT) continue;
    // A skipped element's children are appended one by one: a spread of a
    // very wide element overflows the stack.
    if (verdict === SKIP) for (const inner of countedChildren(child, filter)) out.push(inner);
    else out.push(child);
  }
  return out;
}

type Slot = Element | Node[] | 'first' | 'last';

/** The children of `node` by CFI index: elements even, text runs odd, 0 and last+2 the edges. */
export function indexChildNodes(node: Node, filter?: NodeFilterFn): Slot[] {
  const slots: Slot[] = ['first'];
  for (const child of countedChildren(node, filter)) {
    const last = slots.at(-1)!;
    if (isText(child)) {
      if (Array.isArray(last)) last.push(child);
      else slots.push([child]);
    } else {
      if (!Array.isArray(last)) slots.push([]);
      slots.push(child as Element);
    }
  }
  if (!Array.isArray(slots.at(-1))) slots.push([]);
  slots.push('last');
  return slots;
}

function effectiveParent(node: Node, filter?: NodeFilterFn): Node | null {
  let parent = node.parentNode;
  while (parent && filter && parent.nodeType === ELEMENT && parent !== parent.ownerDocument?.documentElement && filter(parent) === SKIP) {
    parent = parent.parentNode;
  }
  return parent;
}

// Without a filter a node's slot follows from its earlier siblings alone, so a
// long chapter is not numbered whole for every point.
function plainStepOf(node: Node, offset: number): Step {
  if (node.nodeType !== ELEMENT && !isText(node)) throw new Error('Node is not a counted child of its parent');
  let elements = 0;
  let before = 0;
  let sameRun = true;
  for (let sibling = node.previousSibling; sibling; sibling = sibling.previousSibling) {
    if (sibling.nodeType === ELEMENT) {
      elements++;
      sameRun = false;
    } else if (sameRun && isText(sibling)) before += sibling.nodeValue?.length ?? 0;
  }
  if (isText(node)) return { index: 2 * elements + 1, offset: before + offset };
  const index = 2 * (elements + 1);
  const id = (node as Element).id;
  return id ? { index, id } : { index };
}

function stepOf(node: Node, parent: Node, filter?: NodeFilterFn, offset = 0): Step {
  if (!filter) return plainStepOf(node, offset);
  const slots = indexChildNodes(parent, filter);
  for (let i = 1; i < slots.length - 1; i++) {
    const slot = slots[i]!;
    if (slot === node) {
      const id = (node as Element).id;
      return id ? { index: i, id } : { index: i };
    }
    if (Array.isArray(slot) && slot.includes(node)) {
      let sum = 0;
      for (const t of slot) {
        if (t === node) break;
        sum += t.nodeValue?.length ?? 0;
      }
      return { index: i, offset: sum + offset };
    }
  }
  throw new Error('Node is not a counted child of its parent');
}

// Steps from below the root element down to `node` (an element or a text node).
function pathTo(node: Node, filter?: NodeFilterFn, offset?: number): Path {
  const root = node.ownerDocument?.documentElement;
  const steps: Path = [];
  let current: Node = node;
  let first = true;
  while (current !== root) {
    const parent = effectiveParent(current, filter);
    if (!parent) throw new Error('Node is not in the document');
    steps.unshift(stepOf(current, parent, filter, first ? offset : 0));
    first = false;
    current = parent;
  }
  return steps;
}

// A node inside a rejected subtree is addressed by the rejected ancestor's position.
function outsideRejected(container: Node, offset: number, filter?: NodeFilterFn): [Node, number] {
  if (!filter) return [container, offset];
  let hit: Node | null = null;
  for (let n: Node | null = container; n && n.nodeType !== 9; n = n.parentNode) {
    if (n.nodeType === ELEMENT && filter(n) === REJECT) hit = n;
  }
  if (!hit || !hit.parentNode) return [container, offset];
  return [hit.parentNode, Array.prototype.indexOf.call(hit.parentNode.childNodes, hit)];
}

function pointToPath(container: Node, offset: number, filter?: NodeFilterFn): Path {
  [container, offset] = outsideRejected(container, offset, filter);
  if (isText(container)) return pathTo(container, filter, offset);
  const parentPath = container === container.ownerDocument?.documentElement ? [] : pathTo(container, filter);
  // the point sits before childNodes[offset]: name the next counted node
  if (!filter) {
    let elements = 0;
    for (let child: Node | null = container.childNodes[offset] ?? null; child; child = child.nextSibling) {
      if (child.nodeType === ELEMENT || isText(child)) return [...parentPath, plainStepOf(child, 0)];
    }
    for (let child = container.firstChild; child; child = child.nextSibling) if (child.nodeType === ELEMENT) elements++;
    // past the last child: the edge slot after the trailing run
    return [...parentPath, { index: 2 * elements + 2 }];
  }
  const slots = indexChildNodes(container, filter);
  for (let child: Node | null = container.childNodes[offset] ?? null; child; child = child.nextSibling) {
    for (let i = 1; i < slots.length - 1; i++) {
      const slot = slots[i]!;
      if (slot === child) return [...parentPath, stepOf(child, container, filter)];
      if (Array.isArray(slot) && slot.includes(child)) return [...parentPath, stepOf(child, container, filter)];
    }
  }
  return [...parentPath, { index: slots.length - 1 }];
}

export function fromRange(range: Range, filter?: NodeFilterFn): string {
  const start = pointToPath(range.startContainer, range.startOffset, filter);
  if (range.collapsed) return toString([start]);
  return fromPaths(start, pointToPath(range.endContainer, range.endOffset, filter));
}

/** The CFI from one point to another, each given by its path (no indirection). */
export function fromPaths(start: Path, end: Path): string {
  return toString(buildRange([start], [end]));
}

/** The path of a point in a text node whose path at offset 0 is `path`. */
export function offsetPath(path: Path, offset: number): Path {
  const last = path.at(-1)!;
  return [...path.slice(0, -1), { ...last, offset: (last.offset ?? 0) + offset }];
}

/**
 * The path of each text node at offset 0, as `fromRange` names it without a
 * filter; each parent's children are numbered once, not once per node.
 */
export function textNodePaths(nodes: readonly Node[]): Path[] {
  const steps = new Map<Node, Step>();
  const elementPaths = new Map<Node, Path>();
  const numberChildren = (parent: Node) => {
    let elements = 0;
    let before = 0;
    for (let child = parent.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === ELEMENT) {
        elements++;
        before = 0;
        const id = (child as Element).id;
        steps.set(child, id ? { index: 2 * elements, id } : { index: 2 * elements });
      } else if (isText(child)) {
        steps.set(child, { index: 2 * elements + 1, offset: before });
        before += child.nodeValue?.length ?? 0;
      }
    }
  };
  const stepOfChild = (node: Node): Step => {
    const parent = node.parentNode;
    if (!parent) throw new Error('Node is not in the document');
    if (!steps.has(node)) numberChildren(parent);
    return steps.get(node)!;
  };
  const pathOf = (node: Node): Path => {
    if (node === node.ownerDocument?.documentElement) return [];
    let path = elementPaths.get(node);
    if (!path) {
      const step = stepOfChild(node);
      path = [...pathOf(node.parentNode!), step];
      elementPaths.set(node, path);
    }
    return path;
  };
  return nodes.map((node) => {
    const step = stepOfChild(node);
    return [...pathOf(node.parentNode!), step];
  });
}

/** The CFI of each element (no indirection). */
export function fromElements(elements: Element[]): string[] {
  return elements.map((el) => toString([pathTo(el)]));
}

// --- resolving -------------------------------------------------------------

export interface Point {
  node: Node;
  offset: number;
}

function nodeIndex(node: Node): number {
  return Array.prototype.indexOf.call(node.parentNode!.childNodes, node);
}

function resolveSlot(parent: Node, slots: Slot[], step: Step): Point {
  const slot = slots[step.index];
  if (slot === undefined) throw new Error(`CFI step ${step.index} is out of range`);
  if (slot === 'first') return { node: parent, offset: 0 };
  if (slot === 'last') return { node: parent, offset: parent.childNodes.length };
  if (!Array.isArray(slot)) return { node: slot.parentNode!, offset: nodeIndex(slot) };
  if (!slot.length) {
    const next = slots[step.index + 1];
    if (next && typeof next === 'object' && !Array.isArray(next)) return { node: next.parentNode!, offset: nodeIndex(next) };
    return { node: parent, offset: parent.childNodes.length };
  }
  return pointInRun(slot, step.offset ?? 0);
}

/** The node of a non-empty text run that holds the run's character `offset`, clamped to the run. */
export function pointInRun(run: Node[], offset: number): Point {
  let rest = Math.max(0, offset);
  for (const text of run) {
    const length = text.nodeValue?.length ?? 0;
    if (rest <= length) return { node: text, offset: rest };
    rest -= length;
  }
  const last = run.at(-1)!;
  return { node: last, offset: last.nodeValue?.length ?? 0 };
}

/** The node a path names: an element, or a text run's node at the step's offset. */
function walk(doc: Document, path: Path, filter?: NodeFilterFn): Point {
  const last = path.at(-1);
  if (last?.id && last.index % 2 === 0) {
    const el = doc.getElementById(last.id);
    if (el?.parentNode) return { node: el.parentNode, offset: nodeIndex(el) };
  }
  let node: Node = doc.documentElement;
  for (let i = 0; i < path.length; i++) {
    const step = path[i]!;
    const slots = indexChildNodes(node, filter);
    if (i === path.length - 1) return resolveSlot(node, slots, step);
    const slot = slots[step.index];
    if (!slot || typeof slot !== 'object' || Array.isArray(slot)) throw new Error(`CFI step ${step.index} does not name an element`);
    node = slot;
  }
  return { node, offset: 0 };
}

// The element that the path names (the last step taken as an element step).
export function toElement(doc: Document, path: Path, filter?: NodeFilterFn): Node | null {
  let node: Node = doc.documentElement;
  for (const step of path) {
    const slot = indexChildNodes(node, filter)[step.index];
    if (!slot || typeof slot !== 'object') return null;
    if (Array.isArray(slot)) return slot[0] ?? null;
    node = slot;
  }
  return node;
}

/** The node named by the longest prefix of `path` that resolves, or null. */
export function resolvePrefix(doc: Document, path: Path, filter?: NodeFilterFn): { node: Node; length: number } | null {
  let node: Node = doc.documentElement;
  let length = 0;
  for (const step of path) {
    const slot = indexChildNodes(node, filter)[step.index];
    if (!slot || typeof slot !== 'object') break;
    if (Array.isArray(slot)) {
      if (slot.length) return { node: slot[0]!, length: length + 1 };
      break;
    }
    node = slot;
    length++;
  }
  return length ? { node, length } : null;
}

function endPaths(cfi: CFI): [Path, Path] {
  if (isRange(cfi)) {
    const start = joinPaths(cfi.parent.slice(-1), cfi.start.slice(-1)).at(-1) ?? [];
    const end = joinPaths(cfi.parent.slice(-1), cfi.end.slice(-1)).at(-1) ?? [];
    return [start, end];
  }
  const last = cfi.at(-1) ?? [];
  return [last, last];
}

export { endPaths as sidePaths };

function lenientPoint(doc: Document, path: Path, filter: NodeFilterFn, atEnd: boolean): Point | null {
  for (let n = path.length; n > 0; n--) {
    try {
      if (n === path.length) return walk(doc, path, filter);
      const p = walk(doc, path.slice(0, n), filter);
      const el = p.node.childNodes[p.offset];
      if (!el) return p;
      return atEnd ? { node: el, offset: el.childNodes.length } : { node: el, offset: 0 };
    } catch {
      // try a shorter prefix
    }
  }
  return null;
}

/**
 * The range a CFI names inside `doc` (the CFI's last indirection).
 * Strict without a filter (throws when a step misses); with one, each end
 * falls back to ever shorter prefixes and null answers an end not found.
 */
export function toRange(doc: Document, cfi: string | CFI, filter?: NodeFilterFn): Range | null {
  const [startPath, endPath] = endPaths(toParsed(cfi));
  const range = doc.createRange();
  if (!filter) {
    const start = walk(doc, startPath);
    const end = startPath === endPath ? start : walk(doc, endPath);
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    return range;
  }
  const start = lenientPoint(doc, startPath, filter, false);
  const end = startPath === endPath ? start : lenientPoint(doc, endPath, filter, true);
  if (!start || !end) return null;
  range.setStart(start.node, start.offset);
  range.setEnd(end.node, end.offset);
  return range;
}

// --- spine positions -------------------------------------------------------

export const fake = {
  fromIndex: (index: number) => `epubcfi(/6/${2 * (index + 1)})`,
  toIndex: (path: Path) => (path.at(-1)?.index ?? 0) / 2 - 1,
};

/** A calibre position's first step counts spine items: it becomes the package's spine step. */
export function fromCalibrePos(pos: string): string {
  const [first = [], ...rest] = collapse(parse(pos));
  const [item, ...inner] = first;
  if (!item) throw new Error('Invalid calibre position');
  return toString([[{ index: 6 }, { index: item.index }], ...(inner.length ? [inner] : []), ...rest]);
}

export function fromCalibreHighlight(h: { spine_index: number; start_cfi: string; end_cfi: string }): string {
  const pre = fake.fromIndex(h.spine_index);
  const start = parse(joinIndir(pre, h.start_cfi)) as Path[];
  const end = parse(joinIndir(pre, h.end_cfi)) as Path[];
  return toString(buildRange(start, end));
}

export const FILTER = { ACCEPT, REJECT, SKIP } as const;
