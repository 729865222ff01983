// Metadata (XMP first, then the information dictionary), the outline as a
// table of contents, and destinations resolved to page indices.
import type { PDFDocumentProxy } from 'pdfjs-dist';
import type { BookMetadata, TocItem } from '../model/index.ts';

const XMP_FIELDS = ['contributor', 'language', 'publisher', 'subject', 'identifier', 'source', 'rights'] as const;

const present = (value: unknown) => value !== undefined && value !== null && value !== '';
const pick = (...values: unknown[]) => values.find(present);

export async function readMetadata(doc: PDFDocumentProxy): Promise<BookMetadata> {
  const { info, metadata } = await doc.getMetadata().catch(() => ({ info: {}, metadata: null }));
  const dict = (info ?? {}) as Record<string, unknown>;
  const xmp = (name: string): unknown => metadata?.get(`dc:${name}`) ?? undefined;
  const out: BookMetadata = {
    title: pick(xmp('title'), dict.Title),
    author: pick(xmp('creator'), dict.Author),
    description: pick(xmp('description'), dict.Subject),
  };
  for (const field of XMP_FIELDS) out[field] = xmp(field);
  return out;
}

interface OutlineNode {
  title: string;
  dest: unknown;
  items?: OutlineNode[];
}

export async function readToc(doc: PDFDocumentProxy): Promise<TocItem[]> {
  const outline = (await doc.getOutline().catch(() => null)) as OutlineNode[] | null;
  const convert = (items: OutlineNode[]): TocItem[] =>
    items.map((item) => ({
      label: String(item.title ?? ''),
      href: item.dest === null || item.dest === undefined ? '' : JSON.stringify(item.dest),
      subitems: item.items?.length ? convert(item.items) : null,
    }));
  return Array.isArray(outline) ? convert(outline) : [];
}

/** The page index of a destination given as its JSON text; a named one is looked up first. */
export async function resolveDestination(doc: PDFDocumentProxy, href: string): Promise<{ index: number }> {
  const parsed: unknown = JSON.parse(href);
  const dest = typeof parsed === 'string' ? await doc.getDestination(parsed) : parsed;
  if (!Array.isArray(dest) || dest.length === 0) throw new Error(`PDF destination not found: ${href}`);
  const target = dest[0] as unknown;
  if (typeof target === 'number' && Number.isInteger(target)) return { index: target };
  if (target && typeof target === 'object') return { index: await doc.getPageIndex(target as { num: number; gen: number }) };
  throw new Error(`PDF destination without a page: ${href}`);
}

export async function splitHref(doc: PDFDocumentProxy, href: string): Promise<[number | null, null]> {
  if (!href) return [null, null];
  try {
    return [(await resolveDestination(doc, href)).index, null];
  } catch (error) {
    console.warn('Error getting page index for href', error);
    return [null, null];
  }
}

export const isExternalHref = (href: string) => /^[a-z][a-z0-9+.-]*:/i.test(href);
