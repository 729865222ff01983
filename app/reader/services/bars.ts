// What the bars show: the reading percentage, the page number and the rows of
// the table of contents.
import type { TocItem } from '@/reader-engine/book';
import type { BookProgress, PageCounter } from '../types.ts';

/** The config's fraction when above 0, else the page counters; "1%" at least, empty at 0. */
export function readingPercent(fraction: number | undefined, counter: PageCounter | undefined): string {
  const value = typeof fraction === 'number' && fraction > 0 ? fraction : counter && counter.total > 0 ? counter.current / counter.total : 0;
  if (!(value > 0)) return '';
  return `${Math.floor(Math.max(1, value * 100))}%`;
}

/** "current / total" of the footer; PDF and comic books count sections. */
export function pageNumberText(progress: BookProgress | null, format: string | undefined): string {
  const bySection = format === 'PDF' || format === 'CBZ';
  const counter = bySection ? progress?.section : progress?.pageinfo;
  if (!counter) return '';
  const current = (bySection ? counter.current : (counter.next ?? counter.current)) + 1;
  return current > 0 && counter.total > 0 ? `${Math.min(current, counter.total)} / ${counter.total}` : '';
}

export interface TocRow {
  key: string;
  item: TocItem;
  depth: number;
  position: number;
  siblings: number;
  expandable: boolean;
}

/** The rows shown: every item whose ancestors are all expanded, depth first. */
export function tocRows(toc: readonly TocItem[] | undefined, expanded: ReadonlySet<string>): TocRow[] {
  const rows: TocRow[] = [];
  const walk = (items: readonly TocItem[], prefix: string, depth: number) => {
    items.forEach((item, i) => {
      const key = prefix ? `${prefix}.${i}` : String(i);
      const children = item.subitems ?? [];
      rows.push({ key, item, depth, position: i + 1, siblings: items.length, expandable: children.length > 0 });
      if (children.length && expanded.has(key)) walk(children, key, depth + 1);
    });
  };
  walk(toc ?? [], '', 0);
  return rows;
}

/** The key of the item with this href and the keys of its ancestors. */
export function tocPathTo(toc: readonly TocItem[] | undefined, href: string): string[] {
  const find = (items: readonly TocItem[], prefix: string): string[] | null => {
    for (let i = 0; i < items.length; i++) {
      const key = prefix ? `${prefix}.${i}` : String(i);
      const item = items[i]!;
      if (item.href === href) return [key];
      const inner = find(item.subitems ?? [], key);
      if (inner) return [key, ...inner];
    }
    return null;
  };
  return href ? (find(toc ?? [], '') ?? []) : [];
}

export const TOC_ROW_HEIGHT = 37;
export const TOC_OVERSCAN = 8;

/** The rows a virtual list draws for its scroll position. */
export function visibleRange(scrollTop: number, viewHeight: number, rowHeight: number, count: number, overscan = TOC_OVERSCAN): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return [first, Math.max(first, last)];
}

export const DRAG_THRESHOLD_PX = 3;
export const SCRUB_SNAP_BACK_MS = 800;
const SCRUB_NEAR = 0.015;

/** The fraction under the pointer on a bar starting at `left`, `width` wide. */
export function fractionAtPointer(clientX: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.max(0, Math.min(1, (clientX - left) / width));
}

/** What the bar shows: the pointer's fraction until the book's own comes within 1.5 % of it. */
export function shownFraction(pointer: number | null, real: number): number {
  return pointer === null || Math.abs(real - pointer) <= SCRUB_NEAR ? real : pointer;
}
