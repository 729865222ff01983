// The reader's code, fetched once the shelf is idle: opening a book then
// waits for the book alone, not for the reader's modules.
import { preloadRoute } from '@/app/routes.tsx';

const IDLE_TIMEOUT_MS = 2_000;

/** Schedules the reader's preload; the returned function cancels it if it has not run yet. */
export function preloadReaderWhenIdle(): () => void {
  const run = () => preloadRoute('/reader');
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run, { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
}
