// FictionBook elements to XHTML by tables: each table says what an element
// becomes and which table its children follow. Elements no table names are
// dropped with their content; attributes are rebuilt, never copied wholesale.

export const XHTML_NS = 'http://www.w3.org/1999/xhtml';
export const EPUB_NS = 'http://www.idpf.org/2007/ops';

const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;
const COMMENT = 8;

// Deeper nesting than any real book has is converted as plain text, so a
// hostile file cannot exhaust the stack.
const MAX_DEPTH = 200;

export interface ConvertContext {
  out: Document;
  /** The source of an image: a blob URL for a binary id ("#id"), else "data:,". */
  imageSource(href: string | null): string;
}

type Rule = (el: Element, ctx: ConvertContext, depth: number) => Node | null;
type Table = Record<string, Rule>;

export function hrefOf(el: Element): string | null {
  for (const attr of Array.from(el.attributes)) if (attr.localName === 'href') return attr.value;
  return null;
}

function make(ctx: ConvertContext, name: string, from: Element): Element {
  const el = ctx.out.createElementNS(XHTML_NS, name);
  const id = from.getAttribute('id');
  if (id) el.setAttribute('id', id);
  el.setAttribute('class', from.localName);
  return el;
}

export function convertChildren(parent: Element, into: Node, table: Table, ctx: ConvertContext, depth: number): void {
  for (const child of Array.from(parent.childNodes)) {
    if (child.nodeType === TEXT || child.nodeType === CDATA) into.appendChild(ctx.out.createTextNode(child.nodeValue ?? ''));
    else if (child.nodeType === COMMENT) into.appendChild(ctx.out.createComment(child.nodeValue ?? ''));
    else if (child.nodeType === ELEMENT) {
      const el = child as Element;
      if (depth >= MAX_DEPTH) {
        into.appendChild(ctx.out.createTextNode(el.textContent ?? ''));
        continue;
      }
      const rule = Object.hasOwn(table, el.localName) ? table[el.localName] : undefined;
      const converted = rule?.(el, ctx, depth + 1);
      if (converted) into.appendChild(converted);
    }
  }
}

const as =
  (name: string, children: () => Table, keep: readonly string[] = []): Rule =>
  (el, ctx, depth) => {
    const out = make(ctx, name, el);
    for (const attr of keep) {
      const value = el.getAttribute(attr);
      if (value !== null) out.setAttribute(attr, value);
    }
    convertChildren(el, out, children(), ctx, depth);
    return out;
  };

const empty =
  (name: string): Rule =>
  (el, ctx) =>
    make(ctx, name, el);

const image: Rule = (el, ctx) => {
  const out = make(ctx, 'img', el);
  out.setAttribute('src', ctx.imageSource(hrefOf(el)));
  for (const attr of ['alt', 'title']) {
    const value = el.getAttribute(attr);
    if (value !== null) out.setAttribute(attr, value);
  }
  return out;
};

const link: Rule = (el, ctx, depth) => {
  const out = make(ctx, 'a', el);
  const href = hrefOf(el);
  if (href !== null) out.setAttribute('href', href);
  if (el.getAttribute('type') === 'note') out.setAttributeNS(EPUB_NS, 'epub:type', 'noteref');
  convertChildren(el, out, inline, ctx, depth);
  return out;
};

// A stanza is one paragraph: its heading lines in bold, then each verse line and a break.
const stanza: Rule = (el, ctx, depth) => {
  const out = make(ctx, 'p', el);
  const br = () => out.appendChild(ctx.out.createElementNS(XHTML_NS, 'br'));
  for (const child of Array.from(el.children)) {
    if (child.localName === 'title') {
      for (const p of Array.from(child.children).filter((c) => c.localName === 'p')) {
        const strong = make(ctx, 'strong', p);
        convertChildren(p, strong, inline, ctx, depth + 1);
        out.appendChild(strong);
        br();
      }
    } else if (child.localName === 'subtitle') {
      const span = make(ctx, 'span', child);
      convertChildren(child, span, inline, ctx, depth + 1);
      out.appendChild(span);
      br();
    } else if (child.localName === 'v') {
      convertChildren(child, out, inline, ctx, depth + 1);
      br();
    }
  }
  return out;
};

export const inline: Table = {
  strong: as('strong', () => inline),
  emphasis: as('em', () => inline),
  style: as('span', () => inline),
  strikethrough: as('s', () => inline),
  sub: as('sub', () => inline),
  sup: as('sup', () => inline),
  code: as('code', () => inline),
  a: link,
  image,
};

const titleTable: Table = {
  p: as('h1', () => inline),
  'empty-line': empty('br'),
};

const poemTable: Table = {
  epigraph: as('blockquote', () => sectionTable),
  subtitle: as('h2', () => inline),
  'text-author': as('p', () => inline),
  date: as('p', () => inline),
  stanza,
};

const cellTable: Table = {
  th: as('th', () => inline, ['colspan', 'rowspan', 'align', 'valign']),
  td: as('td', () => inline, ['colspan', 'rowspan', 'align', 'valign']),
};

const tableTable: Table = {
  tr: as('tr', () => cellTable, ['align']),
};

export const sectionTable: Table = {
  title: as('header', () => titleTable),
  epigraph: as('blockquote', () => sectionTable),
  image,
  annotation: as('aside', () => sectionTable),
  section: as('section', () => sectionTable),
  p: as('p', () => inline),
  poem: as('blockquote', () => poemTable),
  subtitle: as('h2', () => inline),
  cite: as('blockquote', () => sectionTable),
  'empty-line': empty('br'),
  table: as('table', () => tableTable),
  'text-author': as('p', () => inline),
};

export const bodyTable: Table = {
  image,
  title: as('section', () => titleTable),
  epigraph: as('section', () => sectionTable),
  section: as('section', () => sectionTable),
};

/** One element by a table; null when the table drops it. */
export function convertElement(el: Element, table: Table, ctx: ConvertContext): Element | null {
  const rule = Object.hasOwn(table, el.localName) ? table[el.localName] : undefined;
  return (rule?.(el, ctx, 1) as Element | null) ?? null;
}
