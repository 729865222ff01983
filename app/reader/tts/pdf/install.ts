// Attaches PDF listening to every PDF book the reader opens, and detaches it
// when the book's viewer goes.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { useViewersStore } from '../../store/viewers.ts';

const attached = new Map<string, { viewer: unknown; detach: () => void }>();

// Read-aloud code loads only once a PDF book shows its first page.
const loading = new Set<string>();
async function attach(e: AppEvent<{ bookKey?: string }>): Promise<void> {
  const bookKey = e.detail?.bookKey;
  const viewer = bookKey ? useViewersStore.getState().get(bookKey) : null;
  const view = viewer?.view;
  if (!bookKey || !view || !(view.book as { isPDF?: boolean } | undefined)?.isPDF) return;
  if (attached.get(bookKey)?.viewer === viewer || loading.has(bookKey)) return;
  loading.add(bookKey);
  try {
    const [{ attachPdfListening }, { presenceDeps }] = await Promise.all([import('./driver.ts'), import('./presenceDeps.ts')]);
    if (useViewersStore.getState().get(bookKey) !== viewer || viewer.view !== view) return;
    attached.get(bookKey)?.detach();
    attached.set(bookKey, { viewer, detach: attachPdfListening(bookKey, view, { presence: presenceDeps }) });
  } finally {
    loading.delete(bookKey);
  }
}
appEventBus.on(AppEvents.firstPageReady, attach);
appEventBus.on(AppEvents.relocate, attach);

useViewersStore.subscribe((state) => {
  for (const [bookKey, entry] of attached) {
    if (state.viewers[bookKey] === entry.viewer) continue;
    entry.detach();
    attached.delete(bookKey);
  }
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
