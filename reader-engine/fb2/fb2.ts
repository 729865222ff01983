// A FictionBook document as a book of XHTML section pages: the first body's
// top-level parts in reading order, every further body (notes) outside it.
import type { Book, BookMetadata, ResolvedTarget, Section, TocItem } from '../model/index.ts';
import { frameBlobType, markupProblem, sanitizeBookMarkup } from '../sanitize/index.ts';
import { bodyTable, convertChildren, convertElement, hrefOf, sectionTable, EPUB_NS, XHTML_NS, type ConvertContext } from './convert.ts';
import { FB2_STYLE } from './style.ts';

const INVALID = 'Invalid FB2 document';
const XHTML = 'application/xhtml+xml';
const MARK = 'data-vox-id';

class FB2Error extends Error {}

const children = (el: Element | null | undefined, name: string): Element[] =>
  el ? Array.from(el.children).filter((c) => c.localName === name) : [];
const child = (el: Element | null | undefined, name: string): Element | null => children(el, name)[0] ?? null;
const textOf = (el: Element | null | undefined): string => (el?.textContent ?? '').replace(/\s+/g, ' ').trim();

function parse(text: string): Document {
  const problem = markupProblem(text, 'xml');
  if (problem) throw new FB2Error(`${INVALID}: the document ${problem}`);
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) throw new FB2Error(INVALID);
  return doc;
}

function declaredEncoding(text: string): string | null {
  return /^\uFEFF?\s*<\?xml[^>]*?\bencoding\s*=\s*["']([^"']*)["']/.exec(text)?.[1]?.trim().toLowerCase() ?? null;
}

function decodeAndParse(bytes: Uint8Array): Document {
  const utf8 = new TextDecoder('utf-8').decode(bytes);
  const encoding = declaredEncoding(utf8);
  let doc: Document | null = null;
  if (encoding && encoding !== 'utf-8' && encoding !== 'utf8') {
    try {
      doc = parse(new TextDecoder(encoding).decode(bytes));
    } catch {
      // An encoding the platform does not know, or a wrong declaration: the UTF-8 reading stands.
    }
  }
  doc ??= parse(utf8);
  if (doc.documentElement?.localName !== 'FictionBook') throw new FB2Error(INVALID);
  return doc;
}

type Person = string | { name: string; sortAs?: string; role?: string };

function person(el: Element, role?: string): Person {
  const nickname = textOf(child(el, 'nickname'));
  const [first, middle, last] = ['first-name', 'middle-name', 'last-name'].map((n) => textOf(child(el, n)));
  const name = nickname || [first, middle, last].filter(Boolean).join(' ');
  const sortAs = nickname ? '' : [last, [first, middle].filter(Boolean).join(' ')].filter(Boolean).join(', ');
  if (!role && nickname) return nickname;
  return { name, ...(sortAs ? { sortAs } : {}), ...(role ? { role } : {}) };
}

const dateOf = (el: Element | null) => (el ? el.getAttribute('value') || textOf(el) : '');
const oneOrMany = <T>(list: T[]): T | T[] | undefined => (list.length > 1 ? list : list[0]);

function base64Bytes(text: string): Uint8Array | null {
  try {
    const raw = atob(text.replace(/\s+/g, ''));
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// Images are shown from data URLs of their binaries (sizes are counted
// without them); only image types, so a binary never turns into a page of its own.
class Binaries {
  private readonly elements = new Map<string, Element>();
  constructor(doc: Document) {
    for (const el of children(doc.documentElement, 'binary')) {
      const id = el.getAttribute('id');
      if (id && !this.elements.has(id)) this.elements.set(id, el);
    }
  }
  private typeOf(el: Element): string {
    const declared = el.getAttribute('content-type') ?? '';
    return /^image\/[\w.+-]+$/i.test(declared) ? declared : 'application/octet-stream';
  }
  blob(id: string): Blob | null {
    const el = this.elements.get(id);
    const bytes = el ? base64Bytes(el.textContent ?? '') : null;
    return el && bytes ? new Blob([bytes as BlobPart], { type: this.typeOf(el) }) : null;
  }
  url(id: string): string | null {
    const el = this.elements.get(id);
    if (!el) return null;
    return `data:${this.typeOf(el)};base64,${(el.textContent ?? '').replace(/\s+/g, '')}`;
  }
}

function metadataOf(doc: Document, ctx: ConvertContext): BookMetadata {
  const description = child(doc.documentElement, 'description');
  const title = child(description, 'title-info');
  const info = child(description, 'document-info');
  const publish = child(description, 'publish-info');
  const annotation = child(title, 'annotation');
  let html = '';
  if (annotation) {
    // Serialised from an HTML document so the description is HTML, not XML.
    const htmlDoc = doc.implementation.createHTMLDocument('');
    const holder = htmlDoc.createElement('div');
    convertChildren(annotation, holder, sectionTable, { ...ctx, out: htmlDoc }, 1);
    html = holder.innerHTML.trim();
  }
  const contributors = [
    ...children(info, 'author').map((el) => person(el, 'bkp')),
    ...children(info, 'program-used').map((el) => ({ name: textOf(el), role: 'bkp' })),
  ];
  const entries: [string, unknown][] = [
    ['title', textOf(child(title, 'book-title'))],
    ['identifier', textOf(child(info, 'id'))],
    ['language', textOf(child(title, 'lang'))],
    ['author', oneOrMany(children(title, 'author').map((el) => person(el)))],
    ['translator', oneOrMany(children(title, 'translator').map((el) => person(el)))],
    ['contributor', oneOrMany(contributors)],
    ['publisher', textOf(child(publish, 'publisher'))],
    ['published', dateOf(child(title, 'date'))],
    ['modified', dateOf(child(info, 'date'))],
    ['description', html],
    ['subject', oneOrMany(children(title, 'genre').map(textOf).filter(Boolean))],
  ];
  return Object.fromEntries(entries.filter(([, v]) => v !== undefined && v !== ''));
}

interface Page {
  markup: string;
  size: number;
  linear?: string;
  toc: TocItem;
}

function sectionTitle(el: Element): string {
  const first = el.querySelector('title, subtitle, p');
  if (first) return textOf(first);
  return el.localName === 'title' ? textOf(el) : '';
}

export async function makeFB2(blob: Blob): Promise<Book> {
  try {
    return await open(blob);
  } catch (error) {
    if (error instanceof FB2Error) throw error;
    throw new FB2Error(INVALID, { cause: error });
  }
}

async function open(blob: Blob): Promise<Book> {
  const doc = decodeAndParse(new Uint8Array(await blob.arrayBuffer()));
  const binaries = new Binaries(doc);
  const styleURL = URL.createObjectURL(new Blob([FB2_STYLE], { type: 'text/css' }));
  const pageURLs = new Map<number, string>();
  const destroy = () => {
    URL.revokeObjectURL(styleURL);
    for (const url of pageURLs.values()) URL.revokeObjectURL(url);
    pageURLs.clear();
  };
  try {
    return build(doc, binaries, styleURL, pageURLs, destroy);
  } catch (error) {
    destroy();
    throw error;
  }
}

function build(doc: Document, binaries: Binaries, styleURL: string, pageURLs: Map<number, string>, destroy: () => void): Book {
  const bodies = children(doc.documentElement, 'body');
  const idIndex = new Map<string, number>();
  const pages: Page[] = [];
  const ctx = (out: Document, sources: string[]): ConvertContext => ({
    out,
    imageSource(href) {
      const url = href?.startsWith('#') ? binaries.url(href.slice(1)) : href;
      const src = url ?? 'data:,';
      sources.push(src);
      return src;
    },
  });
  const addPage = (source: Element, makeBody: (c: ConvertContext) => Element | null, linear?: string) => {
    const out = doc.implementation.createDocument(XHTML_NS, 'html', null);
    const html = out.documentElement;
    html.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns:epub', EPUB_NS);
    const head = html.appendChild(out.createElementNS(XHTML_NS, 'head'));
    const link = head.appendChild(out.createElementNS(XHTML_NS, 'link'));
    link.setAttribute('rel', 'stylesheet');
    link.setAttribute('href', styleURL);
    const body = html.appendChild(out.createElementNS(XHTML_NS, 'body'));
    const sources: string[] = [];
    const converted = makeBody(ctx(out, sources));
    if (!converted) return;
    body.appendChild(converted);
    const index = pages.length;
    const subitems: TocItem[] = [];
    if (!linear) {
      // Titles of the sections nested one level down are the page's anchors.
      converted.querySelectorAll(':scope > section > header').forEach((header, n) => {
        header.setAttribute(MARK, String(n));
        subitems.push({ label: textOf(header), href: `${index}#${n}` });
      });
    }
    for (const el of Array.from(converted.querySelectorAll('[id]'))) {
      const id = el.getAttribute('id')!;
      if (!idIndex.has(id)) idIndex.set(id, index);
    }
    const { markup } = sanitizeBookMarkup(new XMLSerializer().serializeToString(out), XHTML);
    const srcLength = sources.reduce((sum, src) => sum + src.length, 0);
    const size = Math.max(0, new TextEncoder().encode(markup).length - srcLength);
    const toc: TocItem = { label: sectionTitle(source), href: String(index), ...(subitems.length ? { subitems } : {}) };
    pages.push({ markup, size, linear, toc });
  };
  const [first, ...notes] = bodies;
  for (const el of Array.from(first?.children ?? [])) addPage(el, (c) => convertElement(el, bodyTable, c));
  for (const body of notes) {
    addPage(
      body,
      (c) => {
        const section = c.out.createElementNS(XHTML_NS, 'section');
        section.setAttribute('class', 'notesBodyType');
        convertChildren(body, section, bodyTable, c, 1);
        return section;
      },
      'no',
    );
  }
  if (!pages.length) throw new FB2Error('No readable sections');

  const metadata = metadataOf(doc, ctx(doc.implementation.createHTMLDocument(''), []));
  const sections: Section[] = pages.map((page, index) => ({
    id: index,
    load() {
      let url = pageURLs.get(index);
      if (!url) pageURLs.set(index, (url = URL.createObjectURL(new Blob([page.markup], { type: frameBlobType(XHTML) }))));
      return url;
    },
    createDocument: () => new DOMParser().parseFromString(page.markup, XHTML),
    size: page.size,
    ...(page.linear ? { linear: page.linear } : {}),
  }));
  const markOf = (doc: Document, n: unknown): Element | null =>
    Array.from(doc.querySelectorAll(`[${MARK}]`)).find((el) => el.getAttribute(MARK) === String(n)) ?? null;
  const coverImage = child(child(child(child(doc.documentElement, 'description'), 'title-info'), 'coverpage'), 'image');
  const coverHref = coverImage ? hrefOf(coverImage) : null;

  return {
    metadata,
    sections,
    toc: pages.map((page) => page.toc),
    resolveHref(href: string): ResolvedTarget | null {
      const marked = /^(\d+)(?:#(\d+))?$/.exec(href);
      if (marked) {
        const index = Number(marked[1]);
        if (index >= sections.length) return null;
        const n = marked[2];
        return n === undefined ? { index } : { index, anchor: (d: Document) => markOf(d, n) };
      }
      if (href.startsWith('#')) {
        const id = href.slice(1);
        const index = idIndex.get(id);
        return index === undefined ? null : { index, anchor: (d: Document) => d.getElementById(id) };
      }
      return null;
    },
    splitTOCHref(href: string): [number, unknown] {
      const [index, n] = href.split('#');
      return [Number(index), n === undefined ? null : Number(n)];
    },
    getTOCFragment: (d: Document, n: unknown) => markOf(d, n),
    async getCover() {
      return coverHref?.startsWith('#') ? binaries.blob(coverHref.slice(1)) : null;
    },
    destroy,
  };
}
