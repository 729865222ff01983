import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '@/core/auth';
import { isSampleBook } from '@/core/db';
import { openReader, useRouter } from '@/core/router';
import { getAppService } from '@/core/appService';
import { useEnv, useImport } from '@/core/startup';
import { isBookVisible, useImportStore, useLibraryStore, useSettingsStore } from '@/core/stores';
import { useBooksSync } from '@/core/syncProvider';
import { WithAntdProvider } from '@/core/theme';
import { ImportEntryCard } from './ImportEntryCard.tsx';
import { loadShelf, shelfItemKey } from './shelf-loading.ts';
import './shelf.css';

function useShelfLoading(): boolean {
  const { envConfig } = useEnv();
  const { setShelfReady } = useImport();
  const { pullLibrary } = useBooksSync();
  const [loaded, setLoaded] = useState(false);
  const loading = useRef(false);

  useEffect(() => {
    if (loading.current) return;
    loading.current = true;
    void loadShelf({
      getAppService: () => (envConfig ? envConfig.getAppService() : getAppService()),
      isGuest: () => !useAuthStore.getState().summary?.accountId,
      setSettings: (settings) => useSettingsStore.getState().setSettings(settings),
      setLibrary: (books) => useLibraryStore.getState().setLibrary(books),
    }).finally(() => setLoaded(true));
  }, [envConfig]);

  useEffect(() => {
    if (!loaded) return;
    setShelfReady(true);
    pullLibrary().catch(() => {});
    return () => setShelfReady(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, setShelfReady]);
  return loaded;
}

export default WithAntdProvider(function LibraryPage() {
  const router = useRouter();
  const loaded = useShelfLoading();
  const guest = useAuthStore((state) => !state.summary?.accountId);
  const library = useLibraryStore((state) => state.library);
  const entries = useImportStore((state) => state.importingBooks);
  const books = library.filter((book) => isBookVisible(book) && !isSampleBook(book) && (guest || !!book.bookId));
  const ready = new Set(books.filter((b) => b.status === undefined || b.status === 1).map((b) => b.hash));
  const importing = entries.filter((entry) => !ready.has(entry.hash) || entry.importStatus === 'failed');
  return (
    <main className="shelf-page" data-testid="route-library" data-shelf-loaded={loaded ? 'true' : 'false'}>
      {importing.length > 0 ? (
        <div className="shelf-imports">
          {importing.map((entry) => (
            <ImportEntryCard key={entry.hash} entry={entry} />
          ))}
        </div>
      ) : null}
      <ul className="shelf-list" data-testid="shelf-list">
        {books.map((book) => (
          <li key={shelfItemKey(book)}>
            <button type="button" className="shelf-book" data-testid="shelf-book" onClick={() => openReader(router, shelfItemKey(book))}>
              <span className="shelf-book-title">{book.title || book.hash}</span>
              {book.author ? <span className="shelf-book-author">{book.author}</span> : null}
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
});
