// The parts of the service that the first screen never needs, loaded on first
// use so that they stay out of the page's first chunk.
type Transfers = typeof import('@/core/transfers/index.ts');

const once = <T>(load: () => Promise<T>) => {
  let loading: Promise<T> | null = null;
  return (): Promise<T> =>
    (loading ??= load().catch((error: unknown) => {
      // A failed chunk load is tried again on the next use.
      loading = null;
      throw error;
    }));
};

export const loadTransfers: () => Promise<Transfers> = once(() => import('@/core/transfers/index.ts'));
export const loadImportBook = once(() => import('./import-book.ts'));
export const loadBookContent = once(() => import('./book-content.ts'));
