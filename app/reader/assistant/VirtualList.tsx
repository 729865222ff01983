// A list that renders only what is near the visible part: estimated heights
// until measured, some overscan, and stuck to the bottom while the reader is
// near it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';

export const ESTIMATED_HEIGHT = 120;
export const GAP = 16;
export const OVERSCAN = 400;
export const STICK_DISTANCE = 80;

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey(item: T): string;
  render(item: T): ReactNode;
  /** Shown after the items, pushed to the bottom of the visible area. */
  footer?: ReactNode;
}

/** The first and last index to render for a scroll window. */
export function visibleRange(offsets: readonly number[], heights: readonly number[], top: number, height: number): [number, number] {
  const from = top - OVERSCAN;
  const to = top + height + OVERSCAN;
  let first = 0;
  while (first < offsets.length - 1 && offsets[first]! + heights[first]! < from) first++;
  let last = first;
  while (last < offsets.length - 1 && offsets[last + 1]! < to) last++;
  return [first, last];
}

export function VirtualList<T>({ items, itemKey, render, footer }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const [version, setVersion] = useState(0);
  const [view, setView] = useState({ top: 0, height: 600 });
  const stuck = useRef(true);

  const keys = useMemo(() => items.map(itemKey), [items, itemKey]);
  const { offsets, heights, total } = useMemo(() => {
    const heights = keys.map((key) => (measured.current.get(key) ?? ESTIMATED_HEIGHT) + GAP);
    const offsets: number[] = [];
    let sum = 0;
    for (const h of heights) {
      offsets.push(sum);
      sum += h;
    }
    return { offsets, heights, total: sum };
    // `version` changes when a height is measured.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys, version]);

  const [first, last] = items.length ? visibleRange(offsets, heights, view.top, view.height) : [0, -1];

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    stuck.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_DISTANCE;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, []);

  const measure = useCallback((key: string, node: HTMLDivElement | null) => {
    if (!node) return;
    const height = node.offsetHeight;
    if (height && measured.current.get(key) !== height) {
      measured.current.set(key, height);
      setVersion((v) => v + 1);
    }
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && stuck.current) el.scrollTop = el.scrollHeight;
  });

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <div ref={scroller} className="flex-1 overflow-y-auto px-3" onScroll={onScroll} data-testid="assistant-list">
      <div className="flex min-h-full flex-col">
        <div style={{ height: total, position: 'relative', flexShrink: 0 }}>
          {items.slice(first, last + 1).map((item, i) => {
            const key = keys[first + i]!;
            return (
              <div key={key} ref={(node) => measure(key, node)} style={{ position: 'absolute', top: offsets[first + i], left: 0, right: 0 }} data-testid="assistant-item">
                {render(item)}
              </div>
            );
          })}
        </div>
        {footer && <div className="mt-auto">{footer}</div>}
      </div>
    </div>
  );
}
