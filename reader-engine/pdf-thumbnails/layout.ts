// Geometry of the thumbnail grid: columns for the panel width, where each
// page's cell sits, and which pages are near enough to the view to draw.

export const CELL_WIDTH = 130;
export const CELL_HEIGHT = 140;
export const COLUMN_GAP = 12;
export const COLUMN_PITCH = CELL_WIDTH + COLUMN_GAP;
export const ROW_PITCH = 152;
/** Rows drawn above and below the visible ones, so a short scroll shows no blanks. */
export const EXTRA_ROWS = 4;
export const THUMBNAIL_WIDTH = 82;

const TWO_COLUMNS_ABOVE = 390;
const MIN_PADDING = 20;

export interface GridColumns {
  columns: 1 | 2;
  padding: number;
}

export function gridColumns(panelWidth: number): GridColumns {
  if (panelWidth > TWO_COLUMNS_ABOVE) {
    return { columns: 2, padding: Math.max(MIN_PADDING, (panelWidth - 2 * CELL_WIDTH - 30) / 2) };
  }
  return { columns: 1, padding: MIN_PADDING };
}

export function gridSize(pages: number, columns: number): { width: number; height: number } {
  const rows = Math.ceil(pages / columns);
  return { width: columns * CELL_WIDTH + (columns - 1) * COLUMN_GAP, height: rows * ROW_PITCH };
}

export function cellPosition(page: number, columns: number): { left: number; top: number } {
  const row = Math.floor((page - 1) / columns);
  const column = (page - 1) % columns;
  return { left: column * COLUMN_PITCH, top: row * ROW_PITCH };
}

/** First and last page (1-based, inclusive) to draw; empty (first > last) for no pages. */
export interface PageRange {
  first: number;
  last: number;
}

export function drawnPages(scrollTop: number, height: number, columns: number, pages: number): PageRange {
  const rows = Math.ceil(pages / columns);
  if (rows < 1) return { first: 1, last: 0 };
  const firstRow = Math.max(0, Math.floor(scrollTop / ROW_PITCH) - EXTRA_ROWS);
  const lastRow = Math.min(rows - 1, Math.ceil((scrollTop + height) / ROW_PITCH) + EXTRA_ROWS);
  return { first: firstRow * columns + 1, last: Math.min(pages, (lastRow + 1) * columns) };
}

/** Where the grid scrolls when the panel opens: the current page's row one row below the top. */
export function scrollTopFor(page: number, columns: number): number {
  const row = Math.floor((page - 1) / columns);
  return Math.max(0, row * ROW_PITCH - ROW_PITCH);
}
