// Work a book's first page must not wait for: it runs once the page has
// painted (two frames) and the main thread is idle.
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
