// Book resources as blob URLs, shared and counted: a section's document and
// everything it pulls in stay alive until the last user unloads them.
import type { SectionOutline, ZipLoader } from '../model/index.ts';
import { cssReferences, frameBlobType, mapCSSReferences, sanitizeBookMarkup, sanitizeCSS, sanitizedBookDocument, sanitizedXhtmlDocument, sanitizedXhtmlOutline } from '../sanitize/index.ts';
import { isExternal, relativePath, resolveHref, splitHref } from './paths.ts';
import { MIME, NS, checkText, words } from './xml.ts';

export interface ManifestItem {
  id: string;
  /** The archive path: a fragment the package gave is in `fragment`. */
  href: string;
  fragment?: string;
  mediaType: string;
  properties: string[];
  mediaOverlay: string | null;
}

interface Loaded {
  promise: Promise<string | null>;
  url: string | null;
  settled: boolean;
  count: number;
  children: [ManifestItem, boolean][];
  /** Loads still pending that this one waits on. */
  waits: Set<Loaded>;
  markup?: string;
}

// Whether `from` waits, directly or through others, on `to`.
function waitsOn(from: Loaded, to: Loaded): boolean {
  const seen = new Set<Loaded>();
  const stack = [from];
  while (stack.length) {
    const entry = stack.pop()!;
    if (entry === to) return true;
    if (seen.has(entry)) continue;
    seen.add(entry);
    stack.push(...entry.waits);
  }
  return false;
}

export interface LoadEventDetail {
  type: string;
  name: string;
  isScript: boolean;
  allow: boolean;
}

export interface DataEventDetail {
  type: string;
  name: string;
  data: string | Promise<string>;
}

/** For an obfuscated resource, the function that restores its bytes. */
export type Decryptor = (href: string) => ((bytes: Uint8Array) => Promise<Uint8Array<ArrayBuffer>>) | null;

const IMAGE = /\.(jpe?g|png|gif|webp)$/i;
const IMAGE_TYPES: Record<string, string> = { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp' };
const isScript = (type: string) => /(java|ecma)script/i.test(type);
const isMarkup = (type: string) => type === MIME.XHTML || type === MIME.HTML || type === MIME.SVG;
const isOtherText = (type: string) => type.startsWith('text/') || type.endsWith('+xml') || type === 'application/xml';

/** How a document is read: whatever a damaged or odd manifest says, one of the three markup types. */
export function markupType(mediaType: string): string {
  if (mediaType.includes('svg')) return MIME.SVG;
  if (mediaType.includes('html') && !mediaType.includes('xhtml')) return MIME.HTML;
  return MIME.XHTML;
}

/** The section document, parsed with the item's type; XHTML that fails to parse is read as HTML. */
function sanitizedOf(doc: Document, type: string): Document {
  // the sanitiser drops scripts and handlers itself
  const built = type === MIME.XHTML ? sanitizedXhtmlDocument(doc) : null;
  if (built) return built;
  stripScripts(doc);
  return sanitizedBookDocument(serialize(doc, type), type);
}

export function parseMarkup(text: string, mediaType: string, name: string): { doc: Document; type: string } {
  const parser = new DOMParser();
  const type = markupType(mediaType);
  checkText(text, type === MIME.HTML ? 'html' : 'xml', name);
  if (type === MIME.HTML) return { doc: parser.parseFromString(text, MIME.HTML), type };
  const doc = parser.parseFromString(text, type as DOMParserSupportedType);
  const failed = doc.getElementsByTagNameNS('*', 'parsererror').length > 0;
  const wrongRoot = type === MIME.XHTML && doc.documentElement?.namespaceURI !== NS.XHTML;
  if (!failed && !wrongRoot) return { doc, type };
  if (type === MIME.SVG) {
    checkText(text, 'html', name);
    return { doc: parser.parseFromString(text, MIME.HTML), type };
  }
  console.warn(`${name} is not well-formed XHTML; reading it as HTML`);
  checkText(text, 'html', name);
  return { doc: parser.parseFromString(text, MIME.HTML), type: MIME.HTML };
}

export function stripScripts(doc: Document): void {
  for (const script of Array.from(doc.getElementsByTagNameNS('*', 'script'))) script.remove();
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    for (const a of Array.from(el.attributes)) if (a.localName.toLowerCase().startsWith('on')) el.removeAttributeNode(a);
  }
}

export function serialize(doc: Document, type: string): string {
  return type === MIME.HTML ? '<!DOCTYPE html>\n' + doc.documentElement.outerHTML : new XMLSerializer().serializeToString(doc);
}

export class ResourceLoader {
  readonly #zip: ZipLoader;
  readonly #byHref = new Map<string, ManifestItem>();
  readonly #manifest: ManifestItem[];
  readonly #entries: Set<string>;
  readonly #target: EventTarget;
  readonly #decrypt: Decryptor;
  readonly #loaded = new Map<string, Loaded>();
  readonly #urls = new Set<string>();

  constructor(options: {
    zip: ZipLoader;
    manifest: ManifestItem[];
    transformTarget: EventTarget;
    decrypt: Decryptor;
  }) {
    this.#zip = options.zip;
    this.#manifest = options.manifest;
    for (const item of options.manifest) this.#byHref.set(item.href, item);
    this.#entries = new Set(options.zip.entries.map((e) => e.filename));
    this.#target = options.transformTarget;
    this.#decrypt = options.decrypt;
  }

  itemOf(href: string): ManifestItem | null {
    const found = this.#byHref.get(href);
    if (found) return found;
    // images a careless book forgot to list are still in the archive
    const ext = IMAGE.exec(href)?.[1]?.toLowerCase();
    if (ext && this.#entries.has(href)) return { id: '', href, mediaType: IMAGE_TYPES[ext]!, properties: [], mediaOverlay: null };
    return null;
  }

  /** A section's document: rewritten, sanitised, and kept for `loadContent`. */
  async loadPage(item: ManifestItem): Promise<{ url: string; markup: string }> {
    const url = await this.loadItem(item, [], true);
    const markup = this.#loaded.get(this.#key(item, true))?.markup;
    if (!url || markup == null) throw new Error(`Failed to load ${item.href}`);
    return { url, markup };
  }

  /**
   * The markup of the document `load` holds, taking no reference of its own:
   * the caller's `load` owes the one unload. Asked alone, it loads and lets go
   * at once, so the resources the markup names are not kept for it.
   */
  async pageMarkup(item: ManifestItem): Promise<string> {
    const held = this.#loaded.get(this.#key(item, true));
    if (held) {
      await held.promise;
      if (held.markup != null) return held.markup;
    }
    const { markup } = await this.loadPage(item);
    this.unloadItem(item, true);
    return markup;
  }

  loadItem(item: ManifestItem | null, parents: string[] = [], page = false): Promise<string | null> {
    if (!item) return Promise.resolve(null);
    const key = this.#key(item, page);
    const parent = parents.length ? this.#loaded.get(parents.at(-1)!) : undefined;
    const existing = this.#loaded.get(key);
    if (existing) {
      // a load that waits on the asking one is never waited on: the reference stays as written
      if (!existing.settled && parent && waitsOn(existing, parent)) return Promise.resolve(null);
      existing.count++;
      parent?.children.push([item, page]);
      if (parent) this.#wait(parent, existing);
      return existing.promise;
    }
    const detail: LoadEventDetail = { type: item.mediaType, name: item.href, isScript: isScript(item.mediaType), allow: !isScript(item.mediaType) };
    this.#target.dispatchEvent(new CustomEvent('load', { detail }));
    // a book's own scripts never run here, whatever a listener says
    if (detail.isScript || !detail.allow) return Promise.resolve(null);
    const entry: Loaded = { promise: Promise.resolve(null), url: null, settled: false, count: 1, children: [], waits: new Set() };
    this.#loaded.set(key, entry);
    parent?.children.push([item, page]);
    entry.promise = this.#create(item, [...parents, key], page, entry).then(
      (url) => {
        entry.settled = true;
        entry.url = url;
        if (this.#loaded.get(key) !== entry) this.#revoke(url);
        return url;
      },
      (e) => {
        entry.settled = true;
        if (this.#loaded.get(key) === entry) this.#loaded.delete(key);
        throw e;
      },
    );
    if (parent) this.#wait(parent, entry);
    return entry.promise;
  }

  #wait(parent: Loaded, on: Loaded) {
    if (on.settled) return;
    parent.waits.add(on);
    const done = () => void parent.waits.delete(on);
    on.promise.then(done, done);
  }

  unloadItem(item: ManifestItem | null, page = false): void {
    if (!item) return;
    const key = this.#key(item, page);
    const entry = this.#loaded.get(key);
    if (!entry || --entry.count > 0) return;
    this.#loaded.delete(key);
    this.#revoke(entry.url);
    for (const [child, childPage] of entry.children) this.unloadItem(child, childPage);
  }

  /** Revokes every URL this loader made. */
  destroy(): void {
    for (const url of this.#urls) URL.revokeObjectURL(url);
    this.#urls.clear();
    this.#loaded.clear();
  }

  /** A fresh document of the raw text, prepared as a shown section is, so that CFIs agree. */
  async createDocument(item: ManifestItem): Promise<Document> {
    const text = await this.#text(item);
    const { doc, type } = parseMarkup(text, item.mediaType, item.href);
    return sanitizedOf(doc, type);
  }

  /** What `createDocument` would build, as an outline where one can be made and `accept` takes the parsed source. */
  async createOutline(item: ManifestItem, accept: (source: Document) => boolean): Promise<SectionOutline | Document> {
    const text = await this.#text(item);
    const { doc, type } = parseMarkup(text, item.mediaType, item.href);
    const outline = type === MIME.XHTML && accept(doc) ? sanitizedXhtmlOutline(doc, text) : null;
    return outline ?? sanitizedOf(doc, type);
  }

  #key(item: ManifestItem, page: boolean) {
    return page ? `page:${item.href}` : item.href;
  }

  #revoke(url: string | null) {
    if (!url || !this.#urls.delete(url)) return;
    URL.revokeObjectURL(url);
  }

  #url(data: BlobPart, type: string): string {
    const url = URL.createObjectURL(new Blob([data], { type }));
    this.#urls.add(url);
    return url;
  }

  async #text(item: ManifestItem): Promise<string> {
    const text = await this.#zip.loadText(item.href);
    if (text == null) throw new Error(`Failed to load ${item.href}`);
    return text;
  }

  async #transform(type: string, name: string, data: string): Promise<string> {
    const detail: DataEventDetail = { type, name, data };
    this.#target.dispatchEvent(new CustomEvent('data', { detail }));
    return await detail.data;
  }

  async #create(item: ManifestItem, parents: string[], page: boolean, entry: Loaded): Promise<string | null> {
    // a section is always shown as sanitised markup, whatever its declared type
    const type = page ? markupType(item.mediaType) : item.mediaType;
    const rewrite = page || ((isMarkup(type) || type === MIME.CSS) && !parents.slice(0, -1).some((p) => p.replace(/^page:/, '') === item.href));
    if (rewrite && type === MIME.CSS) {
      const css = await this.rewriteCSS(await this.#text(item), item.href, parents);
      // A style sheet of the book must not load from outside it either.
      return this.#url(sanitizeCSS(css), MIME.CSS);
    }
    if (rewrite) {
      const text = await this.#transform(type, item.href, await this.#text(item));
      let { markup, type: outType } = await this.#rewriteMarkup(text, item, type, parents);
      if (page) ({ markup, type: outType } = sanitizeBookMarkup(markup, outType));
      entry.markup = markup;
      return this.#url(markup, frameBlobType(outType));
    }
    if (isOtherText(type) && !isMarkup(type) && type !== MIME.CSS) {
      const text = await this.#replaceManifestHrefs(await this.#text(item), item, parents);
      return this.#url(text, type);
    }
    const blob = await this.#zip.loadBlob(item.href, type);
    if (!blob) throw new Error(`Failed to load ${item.href}`);
    const undo = this.#decrypt(item.href);
    return this.#url(undo ? await undo(new Uint8Array(await blob.arrayBuffer())) : blob, type);
  }

  async #rewriteHref(href: string | null, base: string, parents: string[]): Promise<string | null> {
    if (!href || href.startsWith('#') || isExternal(href) || href.startsWith('blob:')) return href;
    const [path, fragment] = splitHref(resolveHref(href, base));
    try {
      const url = await this.loadItem(this.itemOf(path), parents);
      return url ? url + (fragment ? `#${fragment}` : '') : href;
    } catch (e) {
      console.warn(`Failed to load ${path}`, e);
      return href;
    }
  }

  async #rewriteMarkup(text: string, item: ManifestItem, mediaType: string, parents: string[]): Promise<{ markup: string; type: string }> {
    const { doc, type } = parseMarkup(text, mediaType, item.href);
    stripScripts(doc);
    const base = item.href;
    const tasks: Promise<void>[] = [];
    const rewriteAttr = (el: Element, name: string, ns: string | null = null) =>
      tasks.push(
        this.#rewriteHref(ns ? el.getAttributeNS(ns, 'href') : el.getAttribute(name), base, parents).then((v) => {
          if (v == null) return;
          if (ns) el.setAttributeNS(ns, 'xlink:href', v);
          else el.setAttribute(name, v);
        }),
      );
    if (type !== MIME.HTML) {
      for (let n = doc.firstChild; n && n !== doc.documentElement; n = n.nextSibling) {
        if (n.nodeType !== 7) continue;
        const pi = n as ProcessingInstruction;
        // only a CSS style sheet is loaded; the sanitiser drops any other kind
        if (pi.target !== 'xml-stylesheet' || !/type\s*=\s*(["'])\s*text\/css\s*\1/i.test(pi.data)) continue;
        const m = /href\s*=\s*(["'])(.*?)\1/.exec(pi.data);
        if (m) tasks.push(this.#rewriteHref(m[2]!, base, parents).then((v) => void (pi.data = pi.data.replace(m[0], `href=${m[1]}${v}${m[1]}`))));
      }
    }
    // Other links (next, prev, alternate) name places, not resources: they are never loaded.
    for (const el of Array.from(doc.querySelectorAll('link[href]'))) {
      if (words(el.getAttribute('rel')?.toLowerCase()).includes('stylesheet')) rewriteAttr(el, 'href');
    }
    for (const el of Array.from(doc.querySelectorAll('[src]'))) rewriteAttr(el, 'src');
    for (const el of Array.from(doc.querySelectorAll('[poster]'))) rewriteAttr(el, 'poster');
    for (const el of Array.from(doc.querySelectorAll('object[data]'))) rewriteAttr(el, 'data');
    for (const el of Array.from(doc.getElementsByTagName('*'))) {
      // a link's target resolves through the book when followed, never as a loaded document
      if (el.localName === 'a') continue;
      if (el.hasAttributeNS(NS.XLINK, 'href') && !el.hasAttribute('href')) rewriteAttr(el, 'href', NS.XLINK);
      else if (el.namespaceURI === NS.SVG && (el.localName === 'image' || el.localName === 'use') && el.hasAttribute('href')) rewriteAttr(el, 'href');
    }
    for (const el of Array.from(doc.querySelectorAll('style'))) {
      tasks.push(this.rewriteCSS(el.textContent ?? '', base, parents).then((css) => void (el.textContent = css)));
    }
    for (const el of Array.from(doc.querySelectorAll('[style]'))) {
      tasks.push(this.rewriteCSS(el.getAttribute('style') ?? '', base, parents).then((css) => el.setAttribute('style', css)));
    }
    await Promise.all(tasks);
    return { markup: serialize(doc, type), type };
  }

  async rewriteCSS(css: string, base: string, parents: string[]): Promise<string> {
    const text = await this.#transform(MIME.CSS, base, css);
    const urls = new Map<string, string>();
    await Promise.all([...new Set(cssReferences(text))].map(async (ref) => urls.set(ref, (await this.#rewriteHref(ref, base, parents)) ?? ref)));
    return mapCSSReferences(text, (ref) => urls.get(ref) ?? ref);
  }

  async #replaceManifestHrefs(text: string, item: ManifestItem, parents: string[]): Promise<string> {
    let out = text;
    for (const other of this.#manifest) {
      if (other === item) continue;
      const rel = relativePath(item.href, other.href);
      const forms = [...new Set(['/' + encodeURI(other.href), '/' + other.href, encodeURI(rel), rel])].sort((a, b) => b.length - a.length);
      if (!forms.some((f) => out.includes(f))) continue;
      const url = await this.loadItem(other, parents).catch(() => null);
      if (url) for (const form of forms) out = out.replaceAll(form, url);
    }
    return out;
  }
}
