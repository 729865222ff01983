// The shelf grid's geometry and which of its rows are drawn.
export const COLUMN_GAP = 28;
export const ROW_GAP = 42;
const MIN_COLUMN = 184;
const OVERSCAN = 900;
const BOTTOM_SPACE = 80;

export interface GridMetrics {
  columns: number;
  itemWidth: number;
  itemHeight: number;
  stride: number;
}

export function shelfGridMetrics(width: number | null | undefined): GridMetrics {
  const w = width && width > 0 ? width : 156;
  const columns = Math.max(1, Math.ceil((w + COLUMN_GAP) / MIN_COLUMN));
  const itemWidth = Math.max(0, (w - (columns - 1) * COLUMN_GAP) / columns);
  const itemHeight = Math.min(128, Math.max(0, itemWidth - 32)) * 1.5 + 85;
  return { columns, itemWidth, itemHeight, stride: itemHeight + ROW_GAP };
}

export interface RowWindow {
  start: number;
  end: number;
  paddingTop: number;
  paddingBottom: number;
}

/** The rows to draw around the viewport (scroll top relative to the grid's start). */
export function renderedRows(rows: number, stride: number, scrollTop: number, viewportHeight: number): RowWindow {
  if (rows <= 0) return { start: 0, end: 0, paddingTop: 0, paddingBottom: BOTTOM_SPACE };
  const start = Math.min(rows - 1, Math.max(0, Math.floor((scrollTop - OVERSCAN) / stride)));
  const end = Math.max(start + 1, Math.min(rows, Math.ceil((scrollTop + viewportHeight + OVERSCAN) / stride)));
  return { start, end, paddingTop: start * stride, paddingBottom: (rows - end) * stride + BOTTOM_SPACE };
}

/** Where the item that headed the top visible row went, as the new visible top; null to leave the scroll alone. */
export function anchoredTop(before: readonly string[], after: readonly string[], columns: number, stride: number, visibleTop: number): number | null {
  if (visibleTop <= 0 || before.length === 0 || after.length === 0) return null;
  const row = Math.floor(visibleTop / stride);
  const offset = visibleTop - row * stride;
  const head = Math.min(before.length - 1, row * columns);
  const position = new Map(after.map((key, i) => [key, i]));
  let index = position.get(before[head]!);
  // gone: the nearest item of the old order that is still there, the later one first
  for (let d = 1; index === undefined && (head + d < before.length || head - d >= 0); d++) {
    index = position.get(before[head + d] ?? '') ?? position.get(before[head - d] ?? '');
  }
  if (index === undefined) return null;
  return Math.floor(index / columns) * stride + offset;
}
