// Which sections share a spread, and where each one sits.
import type { Section } from '../model/index.ts';

export type Side = 'left' | 'right' | 'center';

export interface Spread {
  left?: number;
  right?: number;
  center?: number;
}

export interface SpreadOptions {
  rtl: boolean;
  /** The book's rendition spread ("none", "landscape", "both", …). */
  spread?: string;
  scrolled: boolean;
}

export function buildSpreads(sections: Pick<Section, 'pageSpread'>[], { rtl, spread, scrolled }: SpreadOptions): Spread[] {
  if (spread === 'none' || scrolled) return sections.map((_, i) => ({ center: i }));
  const spreads: Spread[] = [];
  sections.forEach((section, i) => {
    const current = spreads.at(-1);
    const side = section.pageSpread;
    if (side === 'center') spreads.push({ center: i });
    else if (side === 'left') {
      if (!current || current.center !== undefined || current.left !== undefined || (!rtl && i > 0)) spreads.push({ left: i });
      else current.left = i;
    } else if (side === 'right') {
      if (!current || current.center !== undefined || current.right !== undefined || (rtl && i > 0)) spreads.push({ right: i });
      else current.right = i;
    } else {
      // Reading order: the first page opens on the far side, then near and far of each spread.
      const near = rtl ? 'right' : 'left';
      const far = rtl ? 'left' : 'right';
      if (!current) spreads.push({ [far]: i });
      else if (current.center !== undefined || current[far] !== undefined) spreads.push({ [near]: i });
      else current[far] = i;
    }
  });
  return spreads;
}

/** The side of a spread that exists, preferring `side`. */
export function sideIn(spread: Spread, side: Side): Side {
  if (spread.center !== undefined) return 'center';
  if (spread[side] !== undefined) return side;
  return spread.left !== undefined ? 'left' : 'right';
}

export function spreadOf(spreads: Spread[], section: number): { index: number; side: Side } | null {
  for (const [index, spread] of spreads.entries()) {
    for (const side of ['left', 'right', 'center'] as const) if (spread[side] === section) return { index, side };
  }
  return null;
}

/** After a change of flow, the spread holding the section that was on show. */
export function keepShown(spreads: Spread[], shown: number, sections: number): { index: number; side: Side } {
  const section = Math.min(sections - 1, Math.max(0, shown));
  return spreadOf(spreads, section) ?? { index: 0, side: 'left' };
}
