// A footnote shown as a book of its own: the note element with the style
// sheets of its section, sanitised again, so it keeps its formatting, links
// and pictures and still runs nothing and fetches nothing.
import type { Book } from '@/reader-engine/model';
import { frameBlobType, sanitizeBookMarkup } from '@/reader-engine/sanitize';

const XHTML = 'http://www.w3.org/1999/xhtml';

export function footnoteMarkup(doc: Document, note: Element): string {
  const write = (node: Node) => new XMLSerializer().serializeToString(node);
  const styles = [...(doc.head?.querySelectorAll('link[rel~="stylesheet"], style') ?? [])].map(write).join('');
  const lang = doc.documentElement.getAttribute('lang') ?? doc.documentElement.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang');
  const langs = lang ? ` lang="${lang.replace(/[^\w-]/g, '')}" xml:lang="${lang.replace(/[^\w-]/g, '')}"` : '';
  const markup = `<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="${XHTML}" xmlns:epub="http://www.idpf.org/2007/ops"${langs}><head><title></title>${styles}</head><body>${write(note)}</body></html>`;
  return sanitizeBookMarkup(markup, 'application/xhtml+xml').markup;
}

/** A one-section book of the note; `dispose` frees its document's address. */
export function footnoteBook(doc: Document, note: Element, dir?: string): { book: Book; dispose(): void } {
  const markup = footnoteMarkup(doc, note);
  const type = 'application/xhtml+xml';
  const url = URL.createObjectURL(new Blob([markup], { type: frameBlobType(type) }));
  const book: Book = {
    metadata: { title: '' },
    sections: [
      {
        id: 'footnote',
        linear: 'yes',
        size: markup.length,
        load: () => url,
        createDocument: () => new DOMParser().parseFromString(markup, type),
      },
    ],
    toc: [],
    rendition: { layout: 'reflowable' },
    dir,
  };
  return { book, dispose: () => URL.revokeObjectURL(url) };
}
