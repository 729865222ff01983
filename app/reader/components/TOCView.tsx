import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents } from '@/core/events';
import type { TocItem } from '@/reader-engine/book';
import { TOC_ROW_HEIGHT, tocPathTo, tocRows, visibleRange } from '../services/bars.ts';
import { useReaderStore } from '../store/reader.ts';
import { useTTSStore } from '../store/tts.ts';

const REST_MS = 100;

// Only the rows in view are in the document: a book may list thousands.
export function TOCView({ bookKey, toc, currentHref }: { bookKey: string; toc: TocItem[]; currentHref: string }) {
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [scrollTop, setScrollTop] = useState(0);
  // Until the list is measured, the window's height stands in for its own:
  // enough rows are drawn, and opening the panel forces no layout.
  const [height, setHeight] = useState(() => window.innerHeight);
  const [rowHeight, setRowHeight] = useState(TOC_ROW_HEIGHT);
  const box = useRef<HTMLDivElement>(null);
  const speaking = useTTSStore((s) => s.speakStatus === 'start');
  const rows = useMemo(() => tocRows(toc, expanded), [toc, expanded]);
  const currentKey = useMemo(() => tocPathTo(toc, currentHref).at(-1) ?? '', [toc, currentHref]);

  useEffect(() => {
    if (speaking) return;
    const path = tocPathTo(toc, currentHref).slice(0, -1);
    if (path.some((k) => !expanded.has(k))) setExpanded((old) => new Set([...old, ...path]));
    // only when the current item changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [toc, currentHref, speaking]);

  // The tab pane around the list has no height of its own: the list takes
  // what the window leaves below its top, so that it scrolls by itself.
  // Measured when the list's layout is reported, when it is already done:
  // reading it while the panel opens would force the page's whole layout.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => {
      const available = Math.max(TOC_ROW_HEIGHT, Math.floor(window.innerHeight - el.getBoundingClientRect().top));
      setHeight(available);
      const measured = el.querySelector<HTMLElement>('[role="treeitem"]')?.offsetHeight;
      if (measured) setRowHeight(measured);
    };
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    window.addEventListener('resize', fit);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', fit);
    };
  }, []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const at = rows.findIndex((r) => r.key === currentKey);
    if (at < 0) return;
    // from the sizes the list knows: reading the layout would force it while the panel opens
    const top = at * rowHeight;
    if (top < scrollTop || top > scrollTop + height - rowHeight) el.scrollTop = Math.max(0, top - height / 2);
    // scrolled once per current item
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentKey]);

  const [first, last] = visibleRange(scrollTop, height, rowHeight, rows.length);
  const toggle = (key: string, open?: boolean) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (open ?? !next.has(key)) next.add(key);
      else next.delete(key);
      return next;
    });
  const go = (item: TocItem) => void appEventBus.dispatch(AppEvents.navigate, { bookKey, href: item.href });
  // An entry the pointer rests on, or presses, or that has the keyboard's focus
  // (Enter follows), has its section made ready before it is opened.
  const resting = useRef<ReturnType<typeof setTimeout> | null>(null);
  const readAhead = (item: TocItem) => {
    if (item.href) void useReaderStore.getState().getView(bookKey)?.readAhead(item.href);
  };
  const rest = (item: TocItem | null) => {
    if (resting.current) clearTimeout(resting.current);
    resting.current = item ? setTimeout(() => readAhead(item), REST_MS) : null;
  };
  useEffect(() => () => rest(null), []);

  return (
    <div ref={box} role="tree" className="overflow-y-auto" style={{ height }} data-testid="toc" onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      <div style={{ height: rows.length * rowHeight, position: 'relative' }}>
        {rows.slice(first, last).map((row, i) => (
          <div
            key={row.key}
            role="treeitem"
            tabIndex={0}
            aria-level={row.depth + 1}
            aria-posinset={row.position}
            aria-setsize={row.siblings}
            aria-expanded={row.expandable ? expanded.has(row.key) : undefined}
            aria-current={row.key === currentKey ? 'true' : undefined}
            className={`absolute inset-x-0 flex cursor-pointer items-center truncate px-2 text-sm ${row.key === currentKey ? 'bg-base-300 font-semibold' : ''}`}
            style={{ top: (first + i) * rowHeight, height: rowHeight, paddingLeft: 8 + row.depth * 16 }}
            onClick={() => go(row.item)}
            onPointerEnter={() => rest(row.item)}
            onPointerLeave={() => rest(null)}
            onPointerDown={() => readAhead(row.item)}
            onFocus={() => rest(row.item)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                go(row.item);
              } else if (e.key === 'ArrowRight' && row.expandable) toggle(row.key, true);
              else if (e.key === 'ArrowLeft' && row.expandable) toggle(row.key, false);
            }}
          >
            {row.expandable && (
              <button
                type="button"
                className="mr-1 w-4"
                aria-label={expanded.has(row.key) ? 'collapse' : 'expand'}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(row.key);
                }}
              >
                <Icon name={expanded.has(row.key) ? 'chevron-down' : 'chevron-right'} size={14} />
              </button>
            )}
            <span className="truncate">{row.item.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
