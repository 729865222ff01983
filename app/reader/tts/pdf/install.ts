// Attaches PDF listening to every PDF book the reader opens, and detaches it
// when the book's viewer goes.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { afterPaintIdle } from '../../services/afterPaint.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useViewersStore } from '../../store/viewers.ts';
import { addSpeechLoader } from '../panel/loading.ts';

const attached = new Map<string, { viewer: unknown; detach: () => void }>();

// Read-aloud code loads only once a PDF book's first page has painted and
// the page is idle, or when read-aloud is used before then.
const loading = new Map<string, Promise<void>>();
function attach(bookKey: string): Promise<void> {
  const viewer = useViewersStore.getState().get(bookKey);
  const view = viewer?.view;
  if (!viewer || !view || !(view.book as { isPDF?: boolean } | undefined)?.isPDF) return Promise.resolve();
  if (attached.get(bookKey)?.viewer === viewer) return Promise.resolve();
  const begun = loading.get(bookKey);
  if (begun) return begun;
  const load = (async () => {
    const [{ attachPdfListening }, { presenceDeps }] = await Promise.all([import('./driver.ts'), import('./presenceDeps.ts')]);
    if (useViewersStore.getState().get(bookKey) !== viewer || viewer.view !== view) return;
    attached.get(bookKey)?.detach();
    attached.set(bookKey, { viewer, detach: attachPdfListening(bookKey, view, { presence: presenceDeps }) });
  })().finally(() => loading.delete(bookKey));
  loading.set(bookKey, load);
  return load;
}

// The viewers that have shown their first page, and the uses waiting for one.
const shown = new WeakSet<object>();
const waiting = new Map<string, () => void>();
function firstPageSettled(bookKey: string): void {
  waiting.get(bookKey)?.();
  waiting.delete(bookKey);
}
appEventBus.on(AppEvents.firstPageReady, (e: AppEvent<{ bookKey?: string }>) => {
  const bookKey = e.detail?.bookKey;
  const viewer = bookKey ? useViewersStore.getState().get(bookKey) : null;
  if (!bookKey || !viewer) return;
  shown.add(viewer);
  firstPageSettled(bookKey);
  afterPaintIdle(() => void attach(bookKey));
});
appEventBus.on(AppEvents.firstPageFailed, (e: AppEvent<{ bookKey?: string }>) => void (e.detail?.bookKey && firstPageSettled(e.detail.bookKey)));

addSpeechLoader(async (bookKey) => {
  if (!useBookDataStore.getState().getBookData(bookKey)?.bookDoc?.isPDF) return;
  const viewer = useViewersStore.getState().get(bookKey);
  if (viewer && !shown.has(viewer)) {
    await new Promise<void>((resolve) => {
      waiting.get(bookKey)?.();
      waiting.set(bookKey, resolve);
    });
  }
  await attach(bookKey);
});

useViewersStore.subscribe((state) => {
  for (const [bookKey, entry] of attached) {
    if (state.viewers[bookKey] === entry.viewer) continue;
    entry.detach();
    attached.delete(bookKey);
  }
  for (const bookKey of waiting.keys()) if (!state.viewers[bookKey]) firstPageSettled(bookKey);
});

// The browser tests' bundle only: lets a test see which books listen and
// what the read-aloud panel and the listening say to each other.
if (import.meta.env.MODE === 'e2e') {
  (window as unknown as { __pdfListeningBus?: unknown }).__pdfListeningBus = {
    attached: () => [...attached.keys()],
    record(name: string) {
      const seen: unknown[] = [];
      appEventBus.on(name, (e: AppEvent<unknown>) => void seen.push(e.detail));
      return seen;
    },
  };
}
