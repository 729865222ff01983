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

/** How long the outline may take once the first page is ready. */
export const OUTLINE_GRACE_MS = 3000;
/** Levels of the outline kept; deeper items are left out. */
export const TOC_DEPTH = 64;

/**
 * The outline as a table of contents. The library never settles the outline
 * of some damaged files (one too deep to pass from its worker), so the book
 * opens without one when it is not there `graceMs` after `ready` settles.
 */
export async function readToc(doc: Pick<PDFDocumentProxy, 'getOutline'>, ready: Promise<unknown> = Promise.resolve(), graceMs = OUTLINE_GRACE_MS): Promise<TocItem[]> {
  const outline = doc.getOutline().catch(() => null) as Promise<OutlineNode[] | null>;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = ready
    .catch(() => {})
    .then(() => new Promise<'late'>((resolve) => (timer = setTimeout(() => resolve('late'), graceMs))));
  const found = await Promise.race([outline, late]);
  clearTimeout(timer);
  if (found === 'late') {
    console.warn('PDF outline unavailable: opening without a table of contents');
    return [];
  }
  let cut = false;
  const convert = (items: OutlineNode[], depth: number): TocItem[] =>
    items.map((item) => {
      const deeper = item.items?.length ? item.items : null;
      if (deeper && depth >= TOC_DEPTH) cut = true;
      return {
        label: String(item.title ?? ''),
        href: item.dest === null || item.dest === undefined ? '' : JSON.stringify(item.dest),
        subitems: deeper && depth < TOC_DEPTH ? convert(deeper, depth + 1) : null,
      };
    });
  const toc = Array.isArray(found) ? convert(found, 1) : [];
  if (cut) console.warn(`PDF outline deeper than ${TOC_DEPTH} levels: the deeper items are left out`);
  return toc;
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
