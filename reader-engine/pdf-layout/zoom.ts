// The page scale of the PDF view and its zoom steps.

export type ZoomMode = 'fit-page' | 'fit-width';

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 5;
export const PAGE_GAP = 16;
const PADDING = 16;

/** One step per wheel notch: up zooms in, down out. */
export function stepZoom(factor: number, deltaY: number): number {
  const next = (Math.round(factor * 10) - Math.sign(deltaY)) / 10;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

export interface ScaleInput {
  viewWidth: number;
  viewHeight: number;
  rightInset: number;
  columns: number;
  pageSize: { width: number; height: number };
  mode: ZoomMode;
  factor: number;
}

/** CSS pixels per page unit of the book's page size. */
export function pageScale({ viewWidth, viewHeight, rightInset, columns, pageSize, mode, factor }: ScaleInput): number {
  const width = (viewWidth - rightInset - 2 * PADDING - PAGE_GAP * (columns - 1)) / columns;
  const height = viewHeight - 2 * PADDING;
  const fit = mode === 'fit-width' ? width / pageSize.width : Math.min(width / pageSize.width, height / pageSize.height);
  return Math.max(0, fit) * factor;
}
