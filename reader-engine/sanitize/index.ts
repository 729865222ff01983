// Book documents are untrusted: every one shown in a frame is rebuilt from an
// allow-list and starts with the book policy, so no book script ever runs and
// nothing of a book reaches the network.
import type { OutlineElement, SectionOutline } from '../model/index.ts';
import { sanitizeCSS } from './css.ts';
import { checkMarkup, type MarkupMode } from './markup-limits.ts';
import { isSafeLink, isSafeResource } from './urls.ts';

export { sanitizeCSS } from './css.ts';
export { cssReferences, mapCSSReferences } from './css-tokens.ts';
export { MAX_DEPTH, checkMarkup, markupProblem, type MarkupMode } from './markup-limits.ts';

export const BOOK_POLICY =
  "default-src 'none'; script-src 'none'; object-src 'none'; img-src blob: data:; media-src blob: data:; " +
  "font-src blob: data:; style-src blob: 'unsafe-inline'; base-uri 'none'; form-action 'none'";

const XHTML = 'http://www.w3.org/1999/xhtml';
const SVG = 'http://www.w3.org/2000/svg';
const MATHML = 'http://www.w3.org/1998/Math/MathML';
const XLINK = 'http://www.w3.org/1999/xlink';
const XMLNS = 'http://www.w3.org/2000/xmlns/';
const XML = 'http://www.w3.org/XML/1998/namespace';
const EPUB = 'http://www.idpf.org/2007/ops';
const SSML = 'http://www.w3.org/2001/10/synthesis';

const words = (s: string) => new Set(s.split(/\s+/).filter(Boolean));

const HTML_ELEMENTS = words(`
  html head body title meta link style
  div span p br hr h1 h2 h3 h4 h5 h6 a img picture figure figcaption blockquote q cite em strong b i u s
  small sub sup mark abbr dfn code pre kbd samp var del ins time ruby rt rp rb rtc bdi bdo wbr
  ul ol li dl dt dd menu table thead tbody tfoot tr th td caption col colgroup
  section article aside nav header footer main address hgroup details summary
  audio video source track canvas map area center font big tt strike label fieldset legend progress meter`);

// Removed together with everything inside them.
const DROPPED = words(`
  script noscript iframe frame frameset object embed applet portal fencedframe param template base
  input button select textarea option optgroup datalist keygen output
  animate animatemotion animatetransform set discard handler listener`);

const SVG_ELEMENTS = words(`
  svg g defs symbol use image path rect circle ellipse line polyline polygon text tspan textpath
  title desc metadata marker pattern clippath mask lineargradient radialgradient stop filter style a view switch
  foreignobject feblend fecolormatrix fecomponenttransfer fecomposite feconvolvematrix fediffuselighting
  fedisplacementmap fedistantlight fedropshadow feflood fefunca fefuncb fefuncg fefuncr fegaussianblur feimage
  femerge femergenode femorphology feoffset fepointlight fespecularlighting fespotlight fetile feturbulence`);

const HTML_ATTRIBUTES = words(`
  id class lang dir title style width height alt colspan rowspan span align valign border cellpadding cellspacing
  summary scope headers abbr name type start reversed value datetime open controls loop muted preload
  kind srclang label default media rel content face color size clear noshade nowrap bgcolor
  shape coords usemap hidden role`);

const URL_ATTRIBUTES = new Set(['href', 'src', 'poster', 'background']);

// The namespaced attributes the readers use, by namespace; every other
// namespace's attributes go (an XSLT one would build addresses of its own).
const NAMESPACED = new Map([
  [XML, { prefix: 'xml', names: words('lang space') }],
  [EPUB, { prefix: 'epub', names: words('type') }],
  [XLINK, { prefix: 'xlink', names: words('href title') }],
  [SSML, { prefix: 'ssml', names: words('ph alphabet') }],
]);
const BY_PREFIX = new Map([...NAMESPACED].map(([ns, { prefix }]) => [prefix, ns]));

// Deeper elements give up their markup and keep their text: the HTML parser
// re-nests anything below 512 levels its own way.
const MAX_OUTPUT_DEPTH = 400;

export type SanitizedType = 'application/xhtml+xml' | 'text/html';

/** The type of a frame's blob for sanitised markup: the charset fixed, never taken from the markup. */
export const frameBlobType = (type: string) => `${type.split(';')[0]!.trim()};charset=utf-8`;

// C0 controls other than tab, line feed, form feed and carriage return switch
// some decoders' state; they never belong in a book's text.
const CONTROLS = /[\u0000-\u0008\u000b\u000e-\u001f]/g;
const clean = (text: string) => text.replace(CONTROLS, '');

// Remembers what this module produced without keeping the markup itself: a
// keyed hash the book cannot know.
const seeds = Array.from(crypto.getRandomValues(new Uint32Array(2)));
function fingerprint(text: string): string {
  return seeds
    .map((seed) => {
      let h1 = 0xdeadbeef ^ seed;
      let h2 = 0x41c6ce57 ^ seed;
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        h1 = Math.imul(h1 ^ c, 2654435761);
        h2 = Math.imul(h2 ^ c, 1597334677);
      }
      h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
      h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
      return `${(h2 >>> 0).toString(36)}.${(h1 >>> 0).toString(36)}`;
    })
    .join(':') + `:${text.length}`;
}
// what each produced markup was read back as, its policy first
const produced = new Map<string, SanitizedType>();
// a markup is sanitised and then framed: hashed once for both
let hashed: { text: string; print: string } | null = null;
function printOf(text: string): string {
  if (hashed?.text !== text) hashed = { text, print: fingerprint(text) };
  return hashed.print;
}

const invalid = (problem: string) => new Error(`Invalid document: the markup ${problem}`);

function parse(markup: string, type: string): Document | null {
  checkMarkup(markup, (type === 'text/html' ? 'html' : 'xml') satisfies MarkupMode, invalid);
  const doc = new DOMParser().parseFromString(markup, type as DOMParserSupportedType);
  if (type === 'text/html') return doc;
  if (doc.getElementsByTagNameNS('*', 'parsererror').length) return null;
  return doc;
}

function isLink(el: Element): boolean {
  return el.localName === 'a' || el.localName === 'area';
}

// An attribute's namespace, also for the prefixed names an HTML parser leaves plain.
function namespaceOf(attr: Attr): { ns: string; local: string } | null {
  if (attr.namespaceURI) return { ns: attr.namespaceURI, local: attr.localName };
  const colon = attr.name.indexOf(':');
  if (colon < 0) return null;
  const ns = BY_PREFIX.get(attr.name.slice(0, colon).toLowerCase());
  return { ns: ns ?? 'unknown', local: attr.name.slice(colon + 1).toLowerCase() };
}

function setNamespaced(dst: Element, ns: string, local: string, value: string, html: boolean) {
  const name = `${NAMESPACED.get(ns)!.prefix}:${local}`;
  if (html && dst.namespaceURI === XHTML) dst.setAttribute(name, value);
  else dst.setAttributeNS(ns, name, value);
}

function copyAttributes(src: Element, dst: Element, html: boolean) {
  for (const attr of Array.from(src.attributes)) {
    const name = attr.localName.toLowerCase();
    if (name.startsWith('on')) continue;
    const value = clean(attr.value);
    if (attr.namespaceURI === XMLNS || (attr.prefix === null && attr.name.toLowerCase() === 'xmlns')) continue;
    const spaced = namespaceOf(attr);
    if (spaced && spaced.ns !== XHTML) {
      const allowed = NAMESPACED.get(spaced.ns)?.names.has(spaced.local);
      if (!allowed) continue;
      if (spaced.ns === XLINK && spaced.local === 'href' && !(isLink(src) ? isSafeLink(value) : isSafeResource(value))) continue;
      setNamespaced(dst, spaced.ns, spaced.local, value, html);
      continue;
    }
    if (URL_ATTRIBUTES.has(name)) {
      if (isLink(src) && name === 'href' ? isSafeLink(value) : isSafeResource(value)) dst.setAttribute(attr.localName, value);
      continue;
    }
    if (name === 'style') {
      dst.setAttribute('style', sanitizeCSS(value));
      continue;
    }
    // a named image shadows the document's own members for the engine's code
    if (name === 'name' && src.localName === 'img' && value in src.ownerDocument) continue;
    const known = src.namespaceURI === XHTML ? HTML_ATTRIBUTES.has(name) || /^(data|aria)-/.test(name) : true;
    if (!known) continue;
    // SVG reads presentation attributes as CSS
    if (value.includes('(') && sanitizeCSS(value) !== value) continue;
    // names the HTML parser accepts can still be invalid for the DOM: drop those
    try {
      dst.setAttribute(attr.localName, value);
    } catch {
      continue;
    }
  }
}

type Verdict = 'keep' | 'drop' | 'unwrap';

function verdict(el: Element): Verdict {
  const name = el.localName.toLowerCase();
  if (DROPPED.has(name)) return 'drop';
  if (el.namespaceURI === XHTML) {
    // the policy is the document's only http-equiv, and its charset is fixed by the frame
    if (name === 'meta') return el.hasAttribute('http-equiv') || el.hasAttribute('charset') ? 'drop' : 'keep';
    if (name === 'link') {
      const rel = (el.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);
      return rel.includes('stylesheet') && isSafeResource(el.getAttribute('href') ?? '') ? 'keep' : 'drop';
    }
    return HTML_ELEMENTS.has(name) ? 'keep' : 'unwrap';
  }
  if (el.namespaceURI === SVG) return SVG_ELEMENTS.has(name) ? 'keep' : 'drop';
  if (el.namespaceURI === MATHML) return 'keep';
  return 'unwrap';
}

// Walks what the allow-list keeps of `nodes`, iteratively, so that deeply
// nested markup cannot exhaust the stack: `keep` copies a kept element under
// its parent and answers where its children go (null: nowhere).
function walkKept<T>(nodes: Node[], into: T, depth: number, text: (parent: T, text: string) => void, keep: (el: Element, parent: T) => T | null) {
  const stack: [Node, T, number][] = nodes.map((n) => [n, into, depth] as [Node, T, number]).reverse();
  while (stack.length) {
    const [node, parent, level] = stack.pop()!;
    if (node.nodeType === 3 || node.nodeType === 4) {
      text(parent, clean(node.nodeValue ?? ''));
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    let v = verdict(el);
    if (v === 'drop') continue;
    if (level >= MAX_OUTPUT_DEPTH) v = 'unwrap';
    let target = parent;
    if (v === 'keep') {
      const copy = keep(el, parent);
      if (!copy) continue;
      target = copy;
    }
    const next = v === 'keep' ? level + 1 : level;
    for (let c = el.lastChild; c; c = c.previousSibling) stack.push([c, target, next]);
  }
}

function rebuild(nodes: Node[], dst: Node, out: Document, html: boolean, depth = 2) {
  walkKept<Node>(
    nodes,
    dst,
    depth,
    (parent, text) => parent.appendChild(out.createTextNode(text)),
    (el, parent) => {
      const ns = el.namespaceURI === SVG || el.namespaceURI === MATHML ? el.namespaceURI : XHTML;
      let copy: Element;
      try {
        copy = out.createElementNS(ns, ns === XHTML && html ? el.localName.toLowerCase() : el.localName);
      } catch {
        return null;
      }
      copyAttributes(el, copy, html);
      parent.appendChild(copy);
      if (el.localName.toLowerCase() === 'style') {
        let css = sanitizeCSS(clean(el.textContent ?? ''));
        // in HTML a style element's text is raw: it must not close itself
        if (html && ns === XHTML) css = css.replace(/<\/style/gi, '<\\/style');
        copy.textContent = css;
        return null;
      }
      return copy;
    },
  );
}

function policyMeta(out: Document): Element {
  const meta = out.createElementNS(XHTML, 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', BOOK_POLICY);
  return meta;
}

const pseudoAttribute = (data: string, name: string) =>
  new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`).exec(data)?.slice(1).find((v) => v !== undefined);
const escapeAttribute = (value: string) => clean(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/\?>/g, '?&gt;');

// Leading style-sheet instructions survive when they name CSS in the book;
// any other type (XSLT would replace the document) goes. Each is written anew
// from what was read, never copied.
function stylesheetInstructions(doc: Document): string {
  let out = '';
  for (let n = doc.firstChild; n && n !== doc.documentElement; n = n.nextSibling) {
    if (n.nodeType !== 7 || (n as ProcessingInstruction).target !== 'xml-stylesheet') continue;
    const data = (n as ProcessingInstruction).data;
    const type = pseudoAttribute(data, 'type');
    const href = pseudoAttribute(data, 'href');
    if (type?.trim().toLowerCase() !== 'text/css' || href === undefined || !isSafeResource(href)) continue;
    const media = pseudoAttribute(data, 'media');
    out += `<?xml-stylesheet type="text/css" href="${escapeAttribute(href)}"${media === undefined ? '' : ` media="${escapeAttribute(media)}"`}?>`;
  }
  return out;
}

function buildPage(source: Document, html: boolean, svgRoot?: Element): Document {
  const out = html
    ? source.implementation.createHTMLDocument('')
    : source.implementation.createDocument(XHTML, 'html', null);
  const root = out.documentElement;
  while (root.firstChild) root.removeChild(root.firstChild);
  const head = out.createElementNS(XHTML, 'head');
  const body = out.createElementNS(XHTML, 'body');
  root.append(head, body);
  if (svgRoot) {
    rebuild([svgRoot], body, out, html);
    const title = svgRoot.querySelector('title');
    if (title?.textContent) head.append(Object.assign(out.createElementNS(XHTML, 'title'), { textContent: title.textContent }));
  } else {
    const srcRoot = source.documentElement;
    copyAttributes(srcRoot, root, html);
    const srcHead = Array.from(srcRoot.children).find((c) => c.localName.toLowerCase() === 'head');
    const srcBody = Array.from(srcRoot.children).find((c) => c.localName.toLowerCase() === 'body');
    if (srcHead) rebuild(Array.from(srcHead.childNodes), head, out, html);
    if (srcBody) {
      copyAttributes(srcBody, body, html);
      rebuild(Array.from(srcBody.childNodes), body, out, html);
    }
    // content outside head and body (odd XHTML) still shows
    rebuild(Array.from(srcRoot.children).filter((c) => c !== srcHead && c !== srcBody), body, out, html);
  }
  head.insertBefore(policyMeta(out), head.firstChild);
  return out;
}

/**
 * Sanitises (X)HTML or SVG markup of a book section and answers (X)HTML with
 * the policy meta as the first head child. An SVG section comes back wrapped
 * in an XHTML page. XHTML that does not parse is read as HTML.
 */
export function sanitizeBookMarkup(markup: string, type: string): { markup: string; type: SanitizedType } {
  const { markup: out, type: outType } = sanitizeBook(markup, type);
  produced.set(printOf(out), outType);
  return { markup: out, type: outType };
}

/**
 * The sanitised document itself, for reading (search, speech) and never for
 * a frame: its markup is not remembered as produced here.
 */
export function sanitizedBookDocument(markup: string, type: string): Document {
  return sanitizeBook(markup, type).doc;
}

// Writing and reading XHTML back changes carriage returns in text and white
// space in attribute values; nothing else of a tree built here.
function readsBackAsBuilt(page: Document): boolean {
  const walker = page.createTreeWalker(page.documentElement, 0x1 | 0x4);
  for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === 3) {
      if (node.nodeValue!.includes('\r')) return false;
    } else {
      for (const attr of Array.from((node as Element).attributes)) if (/[\t\n\r]/.test(attr.value)) return false;
    }
  }
  return true;
}

/**
 * For reading, as `sanitizedBookDocument`: the tree that its markup reads
 * back as, built straight from an XHTML document already parsed (a search
 * reads every section of a book, and writing and parsing each twice more
 * costs more than all the rest). Null where the markup's reading could
 * differ from the tree built.
 */
export function sanitizedXhtmlDocument(source: Document): Document | null {
  if (source.documentElement?.namespaceURI !== XHTML) return null;
  const page = buildPage(source, false);
  // text split where the source had comments or CDATA reads back as one node
  page.normalize();
  return readsBackAsBuilt(page) ? page : null;
}

// What a tree built from XHTML could read back otherwise than it was built:
// tabs, line ends and returns reach text and attributes only by character
// references (the parser normalises the rest), or by entities declared in
// the document; a prefixed XHTML namespace could name an attribute `id`.
const READS_OTHERWISE = /&#(?:[xX]0*[9aAdD]|0*(?:9|10|13));|<!ENTITY|xmlns:[\w.-]+\s*=\s*["']http:\/\/www\.w3\.org\/1999\/xhtml["']/;

// An `id` or `lang` as copied onto the built element, or null where none is.
function keptValue(el: Element, name: 'id' | 'lang'): string | null {
  const raw = el.getAttributeNS(null, name);
  if (raw === null) return null;
  const value = clean(raw);
  return value.includes('(') && sanitizeCSS(value) !== value ? null : value;
}

// As `rebuild`, keeping only what reading the built tree sees: elements (with
// their ids) and text runs, merged as `normalize` merges them.
function outline(nodes: Node[], into: OutlineElement) {
  walkKept<OutlineElement>(
    nodes,
    into,
    2,
    (parent, text) => {
      if (!text) return;
      const last = parent.children.length - 1;
      if (typeof parent.children[last] === 'string') parent.children[last] += text;
      else parent.children.push(text);
    },
    (el, parent) => {
      const copy: OutlineElement = { name: el.localName.toLowerCase(), id: keptValue(el, 'id') ?? '', children: [] };
      parent.children.push(copy);
      // a style sheet's text is not read
      return copy.name === 'style' ? null : copy;
    },
  );
}

/**
 * The outline of the body `sanitizedXhtmlDocument` builds from `source` (its
 * markup `markup`), without building it: a search reads the text of every
 * section. Null where that document could read otherwise or is not built.
 */
export function sanitizedXhtmlOutline(source: Document, markup: string): SectionOutline | null {
  const root = source.documentElement;
  if (root?.namespaceURI !== XHTML || READS_OTHERWISE.test(markup)) return null;
  const children = Array.from(root.children);
  const srcHead = children.find((c) => c.localName.toLowerCase() === 'head');
  const srcBody = children.find((c) => c.localName.toLowerCase() === 'body');
  const body: OutlineElement = { name: 'body', id: (srcBody && keptValue(srcBody, 'id')) ?? '', children: [] };
  if (srcBody) outline(Array.from(srcBody.childNodes), body);
  outline(children.filter((c) => c !== srcHead && c !== srcBody), body);
  return { body, bodyLang: srcBody ? keptValue(srcBody, 'lang') : null, rootLang: keptValue(root, 'lang') };
}

function sanitizeBook(markup: string, type: string): { markup: string; type: SanitizedType; doc: Document } {
  let outType: SanitizedType = type === 'text/html' ? 'text/html' : 'application/xhtml+xml';
  let source = parse(markup, type === 'text/html' ? 'text/html' : type === 'image/svg+xml' ? 'image/svg+xml' : 'application/xhtml+xml');
  let svgRoot: Element | undefined;
  if (type === 'image/svg+xml') {
    if (source?.documentElement.namespaceURI === SVG) svgRoot = source.documentElement;
    else source = null;
  } else if (source && outType !== 'text/html' && source.documentElement.namespaceURI !== XHTML) source = null;
  if (!source) {
    source = parse(markup, 'text/html')!;
    outType = 'text/html';
    svgRoot = svgRoot ?? (type === 'image/svg+xml' ? (source.querySelector('svg') ?? undefined) : undefined);
  }
  const html = outType === 'text/html';
  const prefix = html ? '<!DOCTYPE html>\n' : '<?xml version="1.0" encoding="UTF-8"?>\n' + (svgRoot ? '' : stylesheetInstructions(source));
  const write = (page: Document) => prefix + (html ? page.documentElement.outerHTML : new XMLSerializer().serializeToString(page));
  // The frame must read exactly what was built: markup that a parser would
  // nest another way is built again from that reading, once.
  let page = buildPage(source, html, svgRoot);
  let out = write(page);
  for (let attempt = 0; ; attempt++) {
    const reread = new DOMParser().parseFromString(out, outType);
    if (sameTree(page.documentElement, reread.documentElement)) return { markup: out, type: outType, doc: reread };
    if (attempt === 1) throw new Error('Invalid document: the markup does not read back as it was written');
    page = buildPage(reread, html);
    out = write(page);
  }
}

// Namespace declarations are the serialiser's, not the tree's.
const attributesOf = (el: Element) => Array.from(el.attributes).filter((a) => a.namespaceURI !== XMLNS);

// Names, namespaces, attributes and text alike, walked without recursion.
function sameTree(a: Node, b: Node): boolean {
  const stack: [Node, Node][] = [[a, b]];
  while (stack.length) {
    const [x, y] = stack.pop()!;
    if (x.nodeType !== y.nodeType) return false;
    if (x.nodeType === 1) {
      const ex = x as Element;
      const ey = y as Element;
      const ax = attributesOf(ex);
      const ay = attributesOf(ey);
      if (ex.localName !== ey.localName || ex.namespaceURI !== ey.namespaceURI || ax.length !== ay.length) return false;
      for (const attr of ax) if (ey.getAttributeNS(attr.namespaceURI, attr.localName) !== attr.value) return false;
    } else if (x.nodeValue !== y.nodeValue) return false;
    let cx = x.firstChild;
    let cy = y.firstChild;
    for (; cx && cy; cx = cx.nextSibling, cy = cy.nextSibling) stack.push([cx, cy]);
    if (cx || cy) return false;
  }
  return true;
}

/** True for markup this module produced (the frame may then allow the engine's scripts). */
export function isSanitizedMarkup(markup: string): boolean {
  return produced.has(printOf(markup));
}

/** The type this module read its own markup back as (with the policy first), for markup it produced. */
export function sanitizedAs(markup: string): SanitizedType | undefined {
  return produced.get(printOf(markup));
}

/** True when the document's first head child is the book policy meta. */
export function hasPolicyFirst(doc: Document): boolean {
  const first = doc.head?.firstElementChild;
  return (
    !!first &&
    first.localName === 'meta' &&
    first.getAttribute('http-equiv')?.toLowerCase() === 'content-security-policy' &&
    first.getAttribute('content') === BOOK_POLICY
  );
}
