// EPUB 2 and 3 publications as book objects.
import type { Book, ResolvedTarget, Section, SectionOutline, TocItem, ZipLoader } from '../model/index.ts';
import * as CFI from '../epubcfi/index.ts';
import { anchorWithFallbacks } from '../cfi-fallback/index.ts';
import { ADOBE_ALGORITHM, ADOBE_LENGTH, IDPF_ALGORITHM, IDPF_LENGTH, adobeKey, idpfKey, xorHead } from './fonts.ts';
import { MediaOverlay, type AudioLike } from './media-overlay.ts';
import { readMetadata } from './metadata.ts';
import { readGuide, readNCX, readNav, type NavList } from './nav.ts';
import { isExternal, resolveHref, splitHref } from './paths.ts';
import { ResourceLoader, parseMarkup, type ManifestItem } from './resources.ts';
import { MIME, checkText, childNamed, childrenNamed, descendantsNamed, elementChildren, parseXML, words } from './xml.ts';

export { MediaOverlay, parseSMIL, type AudioLike, type OverlayItem, type OverlayGroup } from './media-overlay.ts';
export type { ManifestItem, LoadEventDetail, DataEventDetail } from './resources.ts';
export { resolveHref } from './paths.ts';

export interface EPUBSection extends Section {
  id: string;
  cfi: string;
  linear: string;
  load(): Promise<string>;
  unload(): void;
  loadContent(): Promise<string>;
  createDocument(): Promise<Document>;
  createOutline(accept: (source: Document) => boolean): Promise<SectionOutline | Document>;
  resolveHref(href: string): string;
  mediaOverlay: ManifestItem | null;
}

const CONTAINER = 'META-INF/container.xml';
const ENCRYPTION = 'META-INF/encryption.xml';
const DISPLAY_OPTIONS = ['META-INF/com.apple.ibooks.display-options.xml', 'META-INF/com.kobobooks.display-options.xml'];
const CALIBRE_BOOKMARKS = 'META-INF/calibre_bookmarks.txt';

const isImage = (item: ManifestItem) => item.mediaType.startsWith('image/');

function findByName(doc: Document, name: string): Element | null {
  for (const el of Array.from(doc.querySelectorAll('[name]'))) if (el.getAttribute('name') === name) return el;
  return null;
}

// Damaged books fail with an Error that names the format, never with the
// parser's or the platform's own error types.
async function plainErrors<T>(work: Promise<T>): Promise<T> {
  try {
    return await work;
  } catch (e) {
    if (e instanceof Error && e.constructor === Error) throw e;
    throw new Error(`Invalid EPUB: ${e instanceof Error || e instanceof DOMException ? e.message : String(e)}`);
  }
}

export class EPUB implements Book {
  readonly #zip: ZipLoader;
  #opf!: Document;
  #opfPath = '';
  #manifest: ManifestItem[] = [];
  #byId = new Map<string, ManifestItem>();
  #encryption = new Map<string, string>();
  #resources!: ResourceLoader;
  #spineIndex = new Map<Element, number>();
  #spineFragments: (string | undefined)[] = [];
  #overlay: MediaOverlay | null = null;
  #uniqueIdentifier = '';
  #identifiers: string[] = [];
  #keys = new Map<string, Promise<Uint8Array | null>>();

  metadata: Record<string, unknown> = {};
  rendition: Record<string, string> = {};
  media: Record<string, unknown> = {};
  dir: string | undefined;
  sections: EPUBSection[] = [];
  toc: TocItem[] | undefined;
  pageList: TocItem[] | undefined;
  landmarks: TocItem[] | undefined;
  /** Other nav lists of the nav document. */
  navs: NavList[] = [];
  readonly transformTarget = new EventTarget();
  /** Builds the audio element of the media-overlay player; replaced in tests. */
  createAudio: ((src: string) => AudioLike) | undefined;

  constructor(loader: ZipLoader) {
    this.#zip = loader;
  }

  async #xml(name: string, missing: string): Promise<Document> {
    const text = await this.#zip.loadText(name);
    if (text == null) throw new Error(missing);
    return parseXML(text, name);
  }

  async init(): Promise<this> {
    return plainErrors(this.#init());
  }

  async #init(): Promise<this> {
    const container = await this.#xml(CONTAINER, 'Failed to load container file');
    const rootfile = descendantsNamed(container, 'rootfile').find((r) => r.getAttribute('media-type') === MIME.OPF);
    const path = rootfile?.getAttribute('full-path');
    if (!path) throw new Error('No package document defined in container');
    this.#opfPath = path;
    this.#opf = await this.#xml(path, 'Failed to load package document');

    await this.#readEncryption();
    this.#readManifest();
    const props = readMetadata(this.#opf);
    this.metadata = props.metadata;
    this.rendition = props.rendition;
    this.media = props.media;
    this.#uniqueIdentifier = props.uniqueIdentifier;
    this.#identifiers = props.identifiers;

    this.#resources = new ResourceLoader({
      zip: this.#zip,
      manifest: this.#manifest,
      transformTarget: this.transformTarget,
      decrypt: (href) => this.#decryptor(href),
    });

    const spine = childNamed(this.#opf.documentElement, 'spine');
    this.dir = spine?.getAttribute('page-progression-direction') ?? undefined;
    this.#readSpine(spine);
    await this.#readNavigation(spine);
    await this.#readDisplayOptions();
    if (!this.sections.length) throw new Error('No readable sections');
    return this;
  }

  async #readEncryption() {
    const text = await this.#zip.loadText(ENCRYPTION);
    if (text == null) return;
    const doc = parseXML(text, ENCRYPTION);
    for (const data of descendantsNamed(doc, 'EncryptedData')) {
      const algorithm = descendantsNamed(data, 'EncryptionMethod')[0]?.getAttribute('Algorithm');
      const uri = descendantsNamed(data, 'CipherReference')[0]?.getAttribute('URI');
      if (algorithm && uri) this.#encryption.set(resolveHref(uri, ''), algorithm);
    }
  }

  #readManifest() {
    for (const el of childrenNamed(childNamed(this.#opf.documentElement, 'manifest'), 'item')) {
      // some packages give an item's href with a fragment: the file is the item
      const [href, fragment] = splitHref(resolveHref(el.getAttribute('href') ?? '', this.#opfPath));
      const item: ManifestItem = {
        id: el.getAttribute('id') ?? '',
        href,
        ...(fragment ? { fragment } : {}),
        mediaType: (el.getAttribute('media-type') ?? '').split(';')[0]!.trim().toLowerCase(),
        properties: words(el.getAttribute('properties')),
        mediaOverlay: el.getAttribute('media-overlay'),
      };
      this.#manifest.push(item);
      if (item.id && !this.#byId.has(item.id)) this.#byId.set(item.id, item);
    }
  }

  #readSpine(spine: Element | null) {
    const refs = elementChildren(spine);
    const spineStep = spine ? CFI.fromElements([spine])[0]!.slice(8, -1) : '/6';
    refs.forEach((ref, i) => {
      if (ref.localName !== 'itemref') return;
      const idref = ref.getAttribute('idref') ?? '';
      const item = this.#byId.get(idref);
      if (!item) {
        console.warn(`Could not find item with ID "${idref}" in manifest`);
        return;
      }
      const props = words(ref.getAttribute('properties'));
      const spread = props.includes('page-spread-left') || props.includes('rendition:page-spread-left')
        ? 'left'
        : props.includes('page-spread-right') || props.includes('rendition:page-spread-right')
          ? 'right'
          : props.includes('rendition:page-spread-center')
            ? 'center'
            : undefined;
      const id = ref.getAttribute('id');
      this.#spineIndex.set(ref, this.sections.length);
      this.#spineFragments.push(item.fragment);
      this.sections.push(this.#section(item, {
        cfi: `epubcfi(${spineStep}/${2 * (i + 1)}${id ? `[${CFI.escape(id)}]` : ''})`,
        linear: ref.getAttribute('linear') ?? 'yes',
        pageSpread: spread,
      }));
    });
  }

  #section(item: ManifestItem, extra: { cfi: string; linear: string; pageSpread: string | undefined }): EPUBSection {
    const resources = this.#resources;
    return {
      id: item.href,
      size: this.#zip.getSize(item.href),
      ...extra,
      load: async () => (await plainErrors(resources.loadPage(item))).url,
      unload: () => resources.unloadItem(item, true),
      loadContent: () => plainErrors(resources.pageMarkup(item)),
      createDocument: () => plainErrors(resources.createDocument(item)),
      createOutline: (accept: (source: Document) => boolean) => plainErrors(resources.createOutline(item, accept)),
      resolveHref: (href: string) => resolveHref(href, item.href),
      mediaOverlay: item.mediaOverlay ? (this.#byId.get(item.mediaOverlay) ?? null) : null,
    };
  }

  async #readNavigation(spine: Element | null) {
    const navItem = this.#manifest.find((i) => i.properties.includes('nav'));
    if (navItem) {
      try {
        const text = await this.#zip.loadText(navItem.href);
        if (text != null) {
          // read as plain XML when it is: only its structure matters, and that parses fastest
          checkText(text, 'xml', navItem.href);
          const xml = new DOMParser().parseFromString(text, 'application/xml');
          const doc = xml.getElementsByTagNameNS('*', 'parsererror').length ? parseMarkup(text, MIME.HTML, navItem.href).doc : xml;
          const lists = readNav(doc, navItem.href);
          const pick = (type: string) => lists.find((l) => l.type.includes(type))?.list;
          this.toc = pick('toc');
          this.pageList = pick('page-list');
          this.landmarks = pick('landmarks');
          this.navs = lists.filter((l) => !['toc', 'page-list', 'landmarks'].some((t) => l.type.includes(t)));
        }
      } catch (e) {
        console.warn('Could not read the navigation document', e);
      }
    }
    if (!this.toc?.length) {
      try {
        const tocId = spine?.getAttribute('toc');
        const ncx = (tocId ? this.#byId.get(tocId) : undefined) ?? this.#manifest.find((i) => i.mediaType === MIME.NCX);
        const text = ncx && (await this.#zip.loadText(ncx.href));
        if (ncx && text != null) {
          const { toc, pageList } = readNCX(parseXML(text, ncx.href), ncx.href);
          this.toc = toc;
          if (!this.pageList?.length && pageList.length) this.pageList = pageList;
        }
      } catch (e) {
        console.warn('Could not read the NCX', e);
      }
    }
    if (!this.landmarks?.length) {
      this.landmarks = readGuide(this.#opf, this.#opfPath).map((ref) => ({ label: ref.title, type: ref.type, href: ref.href, subitems: null }));
    }
  }

  async #readDisplayOptions() {
    for (const name of DISPLAY_OPTIONS) {
      try {
        const text = await this.#zip.loadText(name);
        if (text == null) continue;
        const doc = parseXML(text, name);
        const option = (key: string) => descendantsNamed(doc, 'option').find((o) => o.getAttribute('name') === key)?.textContent?.trim();
        if (option('fixed-layout') === 'true') this.rendition.layout ??= 'pre-paginated';
        if (option('open-to-spread') === 'false') {
          const first = this.sections.find((s) => s.linear !== 'no');
          if (first && !first.pageSpread) first.pageSpread = this.dir === 'rtl' ? 'left' : 'right';
        }
        return;
      } catch (e) {
        console.warn('Could not read the display options', e);
        return;
      }
    }
  }

  #decryptor(href: string) {
    const algorithm = this.#encryption.get(href);
    if (!algorithm) return null;
    if (algorithm !== IDPF_ALGORITHM && algorithm !== ADOBE_ALGORITHM) {
      console.warn('Unknown encryption algorithm', algorithm, href);
      return null;
    }
    return async (bytes: Uint8Array) => {
      const key = await this.#key(algorithm);
      if (!key) return new Uint8Array(bytes);
      return xorHead(bytes, key, algorithm === IDPF_ALGORITHM ? IDPF_LENGTH : ADOBE_LENGTH);
    };
  }

  #key(algorithm: string): Promise<Uint8Array | null> {
    let key = this.#keys.get(algorithm);
    if (!key) {
      key = algorithm === IDPF_ALGORITHM ? idpfKey(this.#uniqueIdentifier, this.#zip.sha1) : Promise.resolve(adobeKey(this.#identifiers));
      this.#keys.set(algorithm, key);
    }
    return key;
  }

  // A contents list of thousands resolves every item: a lookup table, not a
  // scan of the sections per link (rebuilt if the sections were replaced).
  #sectionIds: { sections: EPUBSection[]; length: number; index: Map<string, number> } | null = null;

  #sectionIndexOf(id: string): number {
    const table = this.#sectionIds;
    if (!table || table.sections !== this.sections || table.length !== this.sections.length) {
      const index = new Map<string, number>();
      this.sections.forEach((s, i) => {
        if (!index.has(s.id)) index.set(s.id, i);
      });
      this.#sectionIds = { sections: this.sections, length: this.sections.length, index };
    }
    return this.#sectionIds!.index.get(id) ?? -1;
  }

  resolveHref(href: string): ResolvedTarget | null {
    const [path, fragment] = splitHref(href);
    const index = this.#sectionIndexOf(path);
    if (index < 0) return null;
    // the package's own fragment for the item, when the link gives none
    const id = fragment || this.#spineFragments[index];
    if (!id) return { index, anchor: 0 };
    return { index, anchor: (doc: Document) => this.getTOCFragment(doc, id) };
  }

  resolveCFI(cfi: string): ResolvedTarget {
    const parts = CFI.parse(cfi);
    const top = CFI.isRange(parts) ? parts.parent : parts;
    const itemref = CFI.toElement(this.#opf, top[0] ?? []);
    const index = itemref ? (this.#spineIndex.get(itemref as Element) ?? -1) : -1;
    const inner: CFI.CFI = CFI.isRange(parts) ? { parent: parts.parent.slice(1), start: parts.start, end: parts.end } : parts.slice(1);
    return { index, anchor: (doc: Document) => anchorWithFallbacks(doc, inner, cfi) };
  }

  splitTOCHref(href: string): [string, string] {
    return splitHref(href);
  }

  getTOCFragment(doc: Document, id: string): Element | null {
    return doc.getElementById(id) ?? findByName(doc, id);
  }

  isExternal(href: string): boolean {
    return isExternal(href);
  }

  #coverItem(): ManifestItem | undefined {
    const images = this.#manifest.filter(isImage);
    const metaCover = descendantsNamed(this.#opf, 'meta').find((m) => m.getAttribute('name') === 'cover');
    const guideCover = readGuide(this.#opf, this.#opfPath).find((r) => r.type.some((t) => t.includes('cover')));
    return (
      this.#manifest.find((i) => i.properties.includes('cover-image')) ??
      (metaCover ? this.#byId.get(metaCover.getAttribute('content') ?? '') : undefined) ??
      images.find((i) => i.id === 'cover') ??
      images.find((i) => i.href.includes('cover')) ??
      (guideCover ? this.#manifest.find((i) => i.href === splitHref(guideCover.href)[0]) : undefined) ??
      images[0]
    );
  }

  async getCover(): Promise<Blob | null> {
    const item = this.#coverItem();
    return item ? this.#zip.loadBlob(item.href, item.mediaType) : null;
  }

  getMediaOverlay(): MediaOverlay {
    this.#overlay ??= new MediaOverlay(
      {
        sections: this.sections,
        loadXML: async (item) => {
          const text = await this.#zip.loadText(item.href);
          if (text == null) throw new Error(`Failed to load ${item.href}`);
          return parseXML(text, item.href);
        },
        loadAudio: (href) => this.#resources.loadItem(this.#resources.itemOf(href)).catch(() => null),
        unloadAudio: (href) => this.#resources.unloadItem(this.#resources.itemOf(href)),
      },
      this.createAudio,
    );
    return this.#overlay;
  }

  readAhead(sections: number[]): () => void {
    const names = sections.map((i) => this.sections[i]?.id).filter((id): id is string => !!id);
    return this.#zip.readAhead?.(names) ?? (() => {});
  }

  async getCalibreBookmarks(): Promise<unknown> {
    const text = await this.#zip.loadText(CALIBRE_BOOKMARKS);
    const prefix = 'encoding=json+base64:';
    if (!text?.startsWith(prefix)) return undefined;
    const bytes = Uint8Array.from(atob(text.slice(prefix.length).trim()), (c) => c.charCodeAt(0));
    return JSON.parse(new TextDecoder().decode(bytes));
  }

  destroy(): void {
    this.#overlay?.stop();
    this.#resources?.destroy();
  }
}

