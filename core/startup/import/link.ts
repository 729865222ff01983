// The import store as the sync provider reads it. Registered when this
// module loads, so the sync runner's first start already finds it.
import { registerImportStore, type ImportKey, type ImportStoreLink } from '@/core/syncProvider';
import { useImportStore, type ImportingBook } from '@/core/stores';

const matches = (key: ImportKey) => (entry: Pick<ImportingBook, 'bookId' | 'hash'>) =>
  (!!key.bookId && entry.bookId === key.bookId) || (!!key.hash && entry.hash === key.hash);

export const importStoreLink: ImportStoreLink = {
  waiting: () => useImportStore.getState().importingNeedTransBooks.map((book) => ({ bookId: book.bookId, hash: book.hash })),
  updateProgress(key, patch) {
    const state = useImportStore.getState();
    const entry = state.importingBooks.find(matches(key));
    if (entry) state.updateImportingBook(entry.hash, patch);
  },
  stopWaiting(key) {
    const state = useImportStore.getState();
    useImportStore.setState({ importingNeedTransBooks: state.importingNeedTransBooks.filter((book) => !matches(key)(book)) });
  },
  removeFromImport(key) {
    const state = useImportStore.getState();
    for (const entry of state.importingBooks.filter(matches(key))) state.removeImportingBook(entry.hash);
  },
  protection() {
    const state = useImportStore.getState();
    return {
      hashes: state.importingStatus === 1 ? [...state.importingBatchHashes] : [],
      converting: state.importingNeedTransBooks.map((book) => book.bookId).filter((id): id is string => !!id),
    };
  },
  subscribe: (listener) => useImportStore.subscribe(() => listener()),
};

registerImportStore(importStoreLink);
