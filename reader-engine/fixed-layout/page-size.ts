// The natural size of a fixed-layout page, from the first source that has one.
import type { PageSize } from './scale.ts';

export const FALLBACK_PAGE: PageSize = { width: 1000, height: 2000 };

const positive = (n: number) => Number.isFinite(n) && n > 0;

/** "width=600, height=800" (a viewport meta or the rendition's default). */
export function parseViewport(text: string): PageSize | null {
  const values: Record<string, number> = {};
  for (const part of text.split(/[,;]/)) {
    const [key, value] = part.split('=').map((s) => s.trim().toLowerCase());
    if (key && value) values[key] = Number.parseFloat(value);
  }
  const { width, height } = values;
  return width !== undefined && height !== undefined && positive(width) && positive(height) ? { width, height } : null;
}

function fromRecord(value: unknown): PageSize | null {
  if (typeof value === 'string') return parseViewport(value);
  if (!value || typeof value !== 'object') return null;
  const width = Number((value as Record<string, unknown>).width);
  const height = Number((value as Record<string, unknown>).height);
  return positive(width) && positive(height) ? { width, height } : null;
}

function viewBox(svg: Element | null | undefined): PageSize | null {
  if (svg?.localName !== 'svg') return null;
  const [, , width, height] = (svg.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/).map(Number);
  return width !== undefined && height !== undefined && positive(width) && positive(height) ? { width, height } : null;
}

export function pageSize(doc: Document, defaultViewport: unknown): PageSize {
  const root = doc.documentElement;
  // An SVG page arrives wrapped in an XHTML page holding it alone.
  const wrapped = doc.body?.children.length === 1 ? doc.body.firstElementChild : null;
  const size =
    viewBox(root) ??
    viewBox(wrapped) ??
    parseViewport(doc.querySelector('meta[name="viewport"]')?.getAttribute('content') ?? '') ??
    fromRecord(defaultViewport) ??
    imageSize(doc);
  if (size) return size;
  console.warn('Missing viewport properties');
  return { ...FALLBACK_PAGE };
}

function imageSize(doc: Document): PageSize | null {
  const img = doc.querySelector('img');
  return img && positive(img.naturalWidth) && positive(img.naturalHeight) ? { width: img.naturalWidth, height: img.naturalHeight } : null;
}
