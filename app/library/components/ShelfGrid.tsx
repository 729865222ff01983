// The shelf grid, drawing only the rows near the viewport.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { COLUMN_GAP, ROW_GAP, anchoredTop, renderedRows, shelfGridMetrics } from '../shelf/gridMetrics.ts';

export interface GridCell {
  key: string;
  node: ReactNode;
}

interface Props {
  cells: readonly GridCell[];
  scroller: RefObject<HTMLElement | null>;
  /** Changes when the selected group or a filter value changes. */
  viewKey: string;
  /** Height of the sticky bar above the grid. */
  stickyOffset: number;
}

export function ShelfGrid({ cells, scroller, viewKey, stickyOffset }: Props) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  // Only the rows drawn are state: a wheel step that keeps them costs no render.
  const [view, setView] = useState({ height: 800, start: 0, end: 0 });
  // The scroll position within the grid before the items changed (the browser may clamp it after).
  const lastTop = useRef(0);
  const rowsRef = useRef({ rows: 0, stride: 1 });
  // Mounted with the page, the grid's layout effect runs before the page's
  // scroller is attached; one more commit finds it.
  const [scrollerAttached, setScrollerAttached] = useState(false);

  useLayoutEffect(() => {
    const grid = gridRef.current;
    const scroll = scroller.current;
    if (grid && !scroll && !scrollerAttached) setScrollerAttached(true);
    if (!grid || !scroll) return;
    const measure = () => {
      setWidth(grid.clientWidth);
      const top = scroll.scrollTop - (grid.getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop);
      lastTop.current = top;
      const height = scroll.clientHeight;
      const { start, end } = renderedRows(rowsRef.current.rows, rowsRef.current.stride, top, height);
      setView((v) => (v.height === height && v.start === start && v.end === end ? v : { height, start, end }));
    };
    measure();
    const resize = new ResizeObserver(measure);
    resize.observe(grid);
    resize.observe(scroll);
    scroll.addEventListener('scroll', measure, { passive: true });
    return () => {
      resize.disconnect();
      scroll.removeEventListener('scroll', measure);
    };
  }, [scroller, scrollerAttached]);

  // A new view starts at the top of the grid, just under the sticky bar.
  const firstView = useRef(true);
  useEffect(() => {
    if (firstView.current) {
      firstView.current = false;
      return;
    }
    const grid = gridRef.current;
    const scroll = scroller.current;
    if (!grid || !scroll) return;
    const gridTop = grid.getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop;
    if (scroll.scrollTop > gridTop - stickyOffset) scroll.scrollTop = gridTop - stickyOffset;
  }, [viewKey, scroller, stickyOffset]);

  const metrics = shelfGridMetrics(width);

  // When only the items change, the item heading the top visible row stays there.
  const shownKeys = useRef<{ viewKey: string; keys: string[] }>({ viewKey, keys: [] });
  useLayoutEffect(() => {
    const keys = cells.map((c) => c.key);
    const before = shownKeys.current;
    shownKeys.current = { viewKey, keys };
    const grid = gridRef.current;
    const scroll = scroller.current;
    if (!grid || !scroll || before.viewKey !== viewKey || before.keys.join('\u0000') === keys.join('\u0000')) return;
    const gridTop = grid.getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop;
    const top = anchoredTop(before.keys, keys, metrics.columns, metrics.stride, lastTop.current + stickyOffset);
    if (top === null) return;
    scroll.scrollTop = gridTop + top - stickyOffset;
    lastTop.current = scroll.scrollTop - gridTop;
  }, [cells, viewKey, scroller, stickyOffset, metrics.columns, metrics.stride]);
  const rows = Math.ceil(cells.length / metrics.columns);
  rowsRef.current = { rows, stride: metrics.stride };
  const window = renderedRows(rows, metrics.stride, lastTop.current, view.height);
  const shown = cells.slice(window.start * metrics.columns, window.end * metrics.columns);
  return (
    <div
      ref={gridRef}
      className="shelf-grid"
      data-testid="shelf-grid"
      style={{
        paddingTop: window.paddingTop,
        paddingBottom: window.paddingBottom,
        display: 'grid',
        gridTemplateColumns: `repeat(${metrics.columns}, ${metrics.itemWidth}px)`,
        gridAutoRows: metrics.itemHeight,
        columnGap: COLUMN_GAP,
        rowGap: ROW_GAP,
      }}
    >
      {shown.map((cell) => (
        <div key={cell.key} className="shelf-grid-cell">
          {cell.node}
        </div>
      ))}
    </div>
  );
}
