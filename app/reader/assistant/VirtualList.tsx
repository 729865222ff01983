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

/** The first index whose value is at least `target` in an ascending list (its length when none). */
function lowerBound(values: readonly number[], target: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid]! < target) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The first and last index to render for a scroll window. */
export function visibleRange(offsets: readonly number[], heights: readonly number[], top: number, height: number): [number, number] {
  if (!offsets.length) return [0, -1];
  const from = top - OVERSCAN;
  const to = top + height + OVERSCAN;
  const ends = offsets.map((offset, i) => offset + heights[i]!);
  const first = Math.min(lowerBound(ends, from), offsets.length - 1);
  const last = Math.max(first, lowerBound(offsets, to) - 1);
  return [first, last];
}

export function VirtualList<T>({ items, itemKey, render, footer }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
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

  // Stuck to the bottom, the window is the end of the list: a chat opens on
  // its newest messages without first rendering its oldest.
  const top = stuck.current ? Math.max(0, total - view.height) : view.top;
  const [first, last] = visibleRange(offsets, heights, top, view.height);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    stuck.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_DISTANCE;
    const next = { top: el.scrollTop, height: el.clientHeight };
    // Stuck to the bottom the window does not follow the scroll position.
    setView((view) => (stuck.current && view.height === next.height ? view : next));
  }, []);

  const record = useCallback((key: string, height: number): boolean => {
    if (!height || measured.current.get(key) === height) return false;
    measured.current.set(key, height);
    return true;
  }, []);

  // Later size changes of a rendered item (its sources opened, a card filled).
  const resized = useRef<ResizeObserver | null>(null);
  if (!resized.current && typeof ResizeObserver !== 'undefined') {
    resized.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const key = (entry.target as HTMLElement).dataset.itemKey;
        if (key !== undefined) changed = record(key, (entry.target as HTMLElement).offsetHeight) || changed;
      }
      if (changed) setVersion((v) => v + 1);
    });
  }

  // One ref callback per key, so an item is measured when it mounts and not on every render.
  const refs = useRef(new Map<string, (node: HTMLDivElement | null) => void>());
  const refFor = (key: string) => {
    let ref = refs.current.get(key);
    if (!ref) {
      let observed: HTMLDivElement | null = null;
      ref = (node) => {
        if (observed) resized.current?.unobserve(observed);
        observed = node;
        if (!node) return;
        resized.current?.observe(node);
        // Read in the commit, so the corrected positions are painted first.
        if (record(key, node.offsetHeight)) setVersion((v) => v + 1);
      };
      refs.current.set(key, ref);
    }
    return ref;
  };

  const toBottom = useCallback(() => {
    const el = scroller.current;
    if (el && stuck.current) el.scrollTop = el.scrollHeight;
  }, []);

  useLayoutEffect(toBottom);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setView({ top: el.scrollTop, height: el.clientHeight }));
    observer.observe(el);
    // The streamed answer in the footer grows without rendering the list.
    const grown = new ResizeObserver(toBottom);
    if (content.current) grown.observe(content.current);
    return () => {
      observer.disconnect();
      grown.disconnect();
    };
  }, [toBottom]);

  return (
    <div ref={scroller} className="flex-1 overflow-y-auto px-3" onScroll={onScroll} data-testid="assistant-list">
      <div ref={content} className="flex min-h-full flex-col">
        <div style={{ height: total, position: 'relative', flexShrink: 0 }}>
          {items.slice(first, last + 1).map((item, i) => {
            const key = keys[first + i]!;
            return (
              <div key={key} ref={refFor(key)} data-item-key={key} style={{ position: 'absolute', top: offsets[first + i], left: 0, right: 0 }} data-testid="assistant-item">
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
