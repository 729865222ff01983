// Which pages stay loaded, and how long a page waits before it is drawn
// again at a new scale.

export const KEEP_ALIVE_RADIUS = 1;
export const CURRENT_RENDER_DELAY = 180;
export const RENDER_DELAY = 220;
export const RENDER_DELAY_PER_PAGE = 80;

/** The pages near the current and the reading page, and the pages of the current spread. */
export function keepAliveSet(count: number, current: number, reading: number | null, spread: number[] = []): Set<number> {
  const pages = new Set<number>();
  for (const centre of [current, reading]) {
    if (centre === null || !Number.isInteger(centre)) continue;
    for (let i = centre - KEEP_ALIVE_RADIUS; i <= centre + KEEP_ALIVE_RADIUS; i++) if (i >= 0 && i < count) pages.add(i);
  }
  for (const i of spread) if (i >= 0 && i < count) pages.add(i);
  return pages;
}

/** Nearby pages are drawn sooner; a page never drawn is drawn at once. */
export function renderDelay(page: number, current: number, reading: number | null, rendered: boolean): number {
  if (!rendered) return 0;
  const distance = Math.min(Math.abs(page - current), reading === null ? Infinity : Math.abs(page - reading));
  return distance === 0 ? CURRENT_RENDER_DELAY : RENDER_DELAY + RENDER_DELAY_PER_PAGE * distance;
}
