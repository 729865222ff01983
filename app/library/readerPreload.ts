// The reader's code, fetched once the shelf is idle: opening a book then
// waits for the book alone, not for the reader's modules, the view's, its
// renderer's or the readers of the formats on the shelf.
import { preloadBookContent } from '@/core/appService';
import { useLibraryStore } from '@/core/stores';
import { preloadRoute } from '@/app/routes.tsx';

const IDLE_TIMEOUT_MS = 2_000;

function preloadReaderCode(): void {
  preloadRoute('/reader');
  const formats = new Set(useLibraryStore.getState().library.map((book) => book.format));
  if (formats.size === 0) formats.add('EPUB');
  void preloadBookContent().catch(() => {});
  void import('@/reader-engine/view').then((m) => formats.forEach((format) => m.preloadRenderer(format)), () => {});
  void import('@/reader-engine/book').then((m) => formats.forEach((format) => m.preloadReaderModules(format)), () => {});
}

/** Schedules the reader's preload; the returned function cancels it if it has not run yet. */
export function preloadReaderWhenIdle(): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(preloadReaderCode, { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(id);
  }
  const id = setTimeout(preloadReaderCode, 0);
  return () => clearTimeout(id);
}
