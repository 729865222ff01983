// Section documents: book scripts removed, then the sanitiser's markup is what
// the frame shows and what `createDocument` parses, so the two always agree.
import { checkMarkup, frameBlobType, sanitizeBookMarkup, type MarkupMode } from '../sanitize/index.ts';
import type { Section } from '../model/index.ts';

export interface Markup {
  markup: string;
  type: string;
}

/** Drops script elements and event-handler attributes (a book's own scripts never run). */
export function stripScripts(doc: Document): void {
  for (const script of Array.from(doc.getElementsByTagName('*'))) {
    if (script.localName === 'script') {
      script.remove();
      continue;
    }
    for (const attribute of Array.from(script.attributes)) {
      if (attribute.name.toLowerCase().startsWith('on')) script.removeAttributeNode(attribute);
    }
  }
}

export function serialize(doc: Document, type: string): string {
  return type === 'text/html' ? '<!DOCTYPE html>' + doc.documentElement.outerHTML : new XMLSerializer().serializeToString(doc);
}

/** Refuses book text that would hold the parser (entity declarations, runaway nesting). */
export function checkText(text: string, mode: MarkupMode): void {
  checkMarkup(text, mode, (problem) => new Error(`Invalid MOBI text: the markup ${problem}`));
}

export function parseHTML(markup: string): Document {
  checkText(markup, 'html');
  return new DOMParser().parseFromString(markup, 'text/html');
}

/** Parses as XHTML, falling back to HTML when the markup is not well-formed. */
export function parseMarkup(markup: string): { doc: Document; type: string } {
  checkText(markup, 'xml');
  const xml = new DOMParser().parseFromString(markup, 'application/xhtml+xml');
  if (!xml.getElementsByTagName('parsererror').length && xml.documentElement) {
    return { doc: xml, type: xml.documentElement.localName === 'svg' ? 'image/svg+xml' : 'application/xhtml+xml' };
  }
  return { doc: parseHTML(markup), type: 'text/html' };
}

/** The load/unload/content/document operations of a section built by `build`. */
export function sectionView(build: () => Promise<Markup>, urls: Set<string>): Pick<Section, 'load' | 'unload' | 'loadContent' | 'createDocument'> {
  let content: Promise<Markup> | undefined;
  let url: string | undefined;
  const sanitized = () => {
    if (!content) {
      content = build().then(({ markup, type }) => sanitizeBookMarkup(markup, type));
      content.catch(() => (content = undefined));
    }
    return content;
  };
  return {
    async load() {
      const { markup, type } = await sanitized();
      if (!url) {
        url = URL.createObjectURL(new Blob([markup], { type: frameBlobType(type) }));
        urls.add(url);
      }
      return url;
    },
    unload() {
      if (!url) return;
      URL.revokeObjectURL(url);
      urls.delete(url);
      url = undefined;
    },
    async loadContent() {
      return (await sanitized()).markup;
    },
    async createDocument() {
      const { markup, type } = await sanitized();
      return new DOMParser().parseFromString(markup, type as DOMParserSupportedType);
    },
  };
}

export function revokeAll(urls: Set<string>): void {
  for (const url of urls) URL.revokeObjectURL(url);
  urls.clear();
}

/** Any scheme other than the book's own ones leaves the book. */
export function isExternalHref(href: string, own: readonly string[]): boolean {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(href)?.[1]?.toLowerCase();
  return !!scheme && !own.includes(scheme);
}
