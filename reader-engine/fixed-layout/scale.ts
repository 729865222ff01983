// How large the pages of a spread are drawn in the view.

export type Zoom = 'fit-width' | 'fit-page' | number;

export interface PageSize {
  width: number;
  height: number;
}

/** Room kept for the header, footer and their controls. */
const RESERVED_HEIGHT = 160;
export const PAGE_GAP = 16;

export function parseZoom(value: string | null): Zoom {
  if (value === 'fit-width' || value === 'fit-page') return value;
  const n = value === null ? Number.NaN : Number.parseFloat(value);
  return Number.isFinite(n) && n > 0 ? n : 'fit-page';
}

/**
 * Portrait mode shows one side at a time, unless the book asks for spreads
 * in every orientation.
 */
export function isPortrait(spread: string | undefined, width: number, height: number): boolean {
  return spread !== 'both' && spread !== 'portrait' && height > width;
}

/** The scale of the shown pages: one page, or the two sides of a spread. */
export function spreadScale(view: PageSize, pages: PageSize[], zoom: Zoom): number {
  const height = Math.max(1, view.height - RESERVED_HEIGHT);
  const gap = pages.length > 1 ? PAGE_GAP : 0;
  const width = view.width - gap;
  const total = pages.reduce((sum, p) => sum + p.width, 0);
  const tallest = Math.max(...pages.map((p) => p.height));
  if (zoom === 'fit-width') return width / total;
  const fit = Math.min(width / total, height / tallest);
  return zoom === 'fit-page' ? fit : fit * zoom;
}
