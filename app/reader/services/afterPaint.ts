// What a move of the page owes the rest of the reader (progress, bars, the
// ribbon) need not hold back the moved page's frame: it runs once that frame
// is drawn. A window that draws no frames (hidden) still gets it, a little later.
const LATEST_MS = 200;

let queue: (() => void)[] = [];
let fallback: ReturnType<typeof setTimeout> | null = null;
let round = 0;

export function afterPaint(run: () => void): void {
  queue.push(run);
  if (fallback !== null) return;
  const mine = ++round;
  fallback = setTimeout(flushAfterPaint, LATEST_MS);
  // A frame's callbacks run before it is drawn, and its drawing may still take
  // tasks of this thread after them: the next frame's start says it is done.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => round === mine && flushAfterPaint(), 0)));
}

/** Runs what waits now, in the order it was asked for. */
export function flushAfterPaint(): void {
  if (fallback !== null) clearTimeout(fallback);
  fallback = null;
  const runs = queue;
  queue = [];
  for (const run of runs) {
    try {
      run();
    } catch (error) {
      console.error('Work after a page move failed', error);
    }
  }
}
