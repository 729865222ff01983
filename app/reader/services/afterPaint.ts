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

// Work a book's first page must not wait for: it runs once the page has painted
// (two frames) and the main thread is idle.
const FRAMES_TIMEOUT_MS = 1_000;
const IDLE_TIMEOUT_MS = 1_000;

/** Runs `run` after the next paint, when the page is idle; the returned function cancels it. */
export function afterPaintIdle(run: () => void): () => void {
  let cancelled = false;
  let stage: 'frames' | 'idle' | 'done' = 'frames';
  let frame = 0;
  let idle: (() => void) | null = null;
  const finish = () => {
    if (cancelled || stage === 'done') return;
    stage = 'done';
    run();
  };
  const whenIdle = () => {
    if (cancelled || stage !== 'frames') return;
    stage = 'idle';
    clearTimeout(framesTimer);
    cancelAnimationFrame(frame);
    if (typeof window.requestIdleCallback === 'function') {
      const id = window.requestIdleCallback(finish, { timeout: IDLE_TIMEOUT_MS });
      idle = () => window.cancelIdleCallback(id);
    } else {
      const id = setTimeout(finish, 0);
      idle = () => clearTimeout(id);
    }
  };
  frame = requestAnimationFrame(() => (frame = requestAnimationFrame(whenIdle)));
  // A hidden window may draw no frames at all.
  const framesTimer = setTimeout(whenIdle, FRAMES_TIMEOUT_MS);
  return () => {
    cancelled = true;
    cancelAnimationFrame(frame);
    clearTimeout(framesTimer);
    idle?.();
  };
}
