// Where every book file enters the shelf: picked and dropped files, and the
// files the shell hands over. One serial queue per provider runs the batches.
import { createContext, lazy, Suspense, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { isDesktopHost } from '@/core/bridge';
import { getCurrentDatabase, type LibraryBook } from '@/core/db';
import { appEventBus, AppEvents, type GlobalMessage } from '@/core/events';
import { translate } from '@/core/i18n';
import { saveShelfBooksMetadata } from '@/core/localFirst';
import { goToLibrary, openReader, usePathname, useRouter } from '@/core/router';
import { isConversionFailed, isBookOpenable, useImportStore, useLibraryStore, useSettingsStore } from '@/core/stores';
import { sendWebLog } from '@/core/telemetry';
import { md5OfBlob, waitForTransfer } from './transfers.ts';
import { useAuthStore } from '@/core/auth';
import { useEnv } from '../provider.tsx';
import type { BatchRequest, ImportEnv, ImportType, NamedItem } from './batch-rules.ts';
import { createExternalFileDrain, readExternalFile, releaseExternalFiles } from './external.ts';
import { createHandoverHandler, type RememberedBook } from './handover.ts';
import { isModalVisible } from './modal.ts';
import { SerialTaskQueue } from './queue.ts';
import './link.ts';

// Only the shelf takes drops; its overlay loads with the shelf.
const DropImport = lazy(() => import('./DropImport.tsx').then((module) => ({ default: module.DropImport })));

export interface ImportOptions {
  groupId?: string | null;
  importType?: ImportType;
  forceUpload?: boolean;
}

export interface ImportContextValue {
  importFiles(files: readonly File[], options?: ImportOptions): Promise<LibraryBook[]>;
  setShelfReady(ready: boolean): void;
}

const ImportContext = createContext<ImportContextValue | null>(null);

const noImport: ImportContextValue = { importFiles: async () => [], setShelfReady: () => {} };

export function useImport(): ImportContextValue {
  return useContext(ImportContext) ?? noImport;
}

// One drain for the page: the shell's queue is emptied by whoever listens.
const drain = createExternalFileDrain();

const LIBRARY = '/library';

export function ImportProvider({ children }: { children?: ReactNode }) {
  const { envConfig } = useEnv();
  const pathname = usePathname();
  const router = useRouter();
  const accountId = useAuthStore((state) => state.summary?.accountId ?? null);
  const library = useLibraryStore((state) => state.library);

  // Live values for the long-running tasks.
  const live = useRef({ mounted: true, pathname, navigation: 0, shelf: { ready: false, database: '' } });
  live.current.pathname = pathname;
  const shelfListeners = useRef(new Set<() => void>());
  const remembered = useRef<RememberedBook | null>(null);
  const queue = useMemo(() => new SerialTaskQueue(), []);

  const shelfReady = useCallback(
    () => live.current.shelf.ready && live.current.pathname === LIBRARY && live.current.shelf.database === getCurrentDatabase(),
    [],
  );
  const notifyShelf = useCallback(() => {
    for (const listener of [...shelfListeners.current]) listener();
  }, []);
  const waitShelfReady = useCallback(
    (account: string) =>
      new Promise<boolean>((resolve) => {
        const check = () => {
          if (!live.current.mounted || getCurrentDatabase() !== account) return done(false);
          if (shelfReady()) done(true);
        };
        const done = (value: boolean) => {
          shelfListeners.current.delete(check);
          resolve(value);
        };
        shelfListeners.current.add(check);
        check();
      }),
    [shelfReady],
  );

  const env = useMemo<ImportEnv>(
    () => ({
      service: async () => (envConfig ? envConfig.getAppService() : null),
      library: () => useLibraryStore.getState().library,
      setLibrary: (books) => useLibraryStore.getState().setLibrary(books),
      isGuest: () => !useAuthStore.getState().summary?.accountId,
      autoUpload: () => useSettingsStore.getState().settings?.autoUpload !== false,
      // The shelf's group selection comes with the grid.
      selectedGroupId: () => null,
      saveShelfBooksMetadata: (books) => saveShelfBooksMetadata(books),
      waitForTransfer: (database, taskId, onProgress) => waitForTransfer(database, taskId, onProgress as never),
      md5: md5OfBlob,
      notify: (kind, content) => void appEventBus.dispatch<GlobalMessage>(AppEvents.globalMessage, { msgType: kind, content }),
      t: translate,
      dispatch: (event) => void appEventBus.dispatch(event === 'importFinal' ? AppEvents.importFinal : AppEvents.syncBooks, {}),
      usage: (id, params) => void sendWebLog({ id, ...params }).catch(() => {}),
      store: useImportStore,
    }),
    [envConfig],
  );

  // A batch runs in its turn if the provider is still there and the account the same.
  const runBatch = useCallback(
    async <T extends NamedItem>(request: BatchRequest<T>, account: string) => {
      const current = () => live.current.mounted && getCurrentDatabase() === account;
      if (!current()) return [];
      // The runner loads with the first import, not with the page.
      const { runImportBatch } = await import('./batch.ts');
      return runImportBatch(request, env, current);
    },
    [env],
  );

  const importFiles = useCallback<ImportContextValue['importFiles']>(
    (files, options = {}) => {
      const account = getCurrentDatabase();
      return queue.run(async () => {
        if (!live.current.mounted || getCurrentDatabase() !== account) return [];
        if (!(await waitShelfReady(account))) return [];
        return runBatch({ files, importType: options.importType ?? 'select', groupId: options.groupId, forceUpload: options.forceUpload }, account);
      });
    },
    [queue, runBatch, waitShelfReady],
  );

  const setShelfReady = useCallback(
    (ready: boolean) => {
      live.current.shelf = { ready, database: getCurrentDatabase() };
      notifyShelf();
    },
    [notifyShelf],
  );

  // Every change of page or account forgets the book waiting to be opened.
  useEffect(() => {
    live.current.navigation++;
    remembered.current = null;
    notifyShelf();
  }, [pathname, accountId, notifyShelf]);

  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
      notifyShelf();
    };
  }, [notifyShelf]);

  useEffect(() => {
    if (!isDesktopHost()) return;
    const handle = createHandoverHandler({
      queue,
      account: getCurrentDatabase,
      isAlive: () => live.current.mounted,
      acceptsDrop: () => shelfReady() && !isModalVisible(),
      isOnLibrary: () => live.current.pathname === LIBRARY,
      goToLibrary: () => void goToLibrary(router),
      waitShelfReady,
      shelfReady,
      navigation: () => live.current.navigation,
      read: (file) => readExternalFile(file),
      release: (files) => releaseExternalFiles(files),
      md5: md5OfBlob,
      library: () => useLibraryStore.getState().library,
      runBatch,
      notify: env.notify,
      t: translate,
      remember: (book) => {
        remembered.current = book;
        openRemembered();
      },
    });
    let stop: (() => void) | null = null;
    let ended = false;
    void drain.listenExternalFiles(handle).then((unlisten) => (ended ? unlisten() : (stop = unlisten)));
    return () => {
      ended = true;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [queue, runBatch, waitShelfReady, shelfReady, env, router]);

  // The remembered book opens once it can be opened.
  const openRemembered = useCallback(() => {
    const wanted = remembered.current;
    if (!wanted) return;
    if (live.current.pathname !== LIBRARY || getCurrentDatabase() !== wanted.account || live.current.navigation !== wanted.navigation) return;
    const shelf = useLibraryStore.getState().library;
    const book: LibraryBook =
      shelf.find((b) => b.hash === wanted.book.hash && !b.deletedAt) ??
      (wanted.book.bookId && !wanted.book.sourceBookId
        ? shelf.find((b) => b.bookId === wanted.book.bookId && !b.deletedAt && !b.sourceBookId)
        : undefined) ??
      wanted.book;
    if (isConversionFailed(book)) {
      remembered.current = null;
      return;
    }
    if (!isBookOpenable(book)) return;
    remembered.current = null;
    openReader(router, book.sourceBookId ? book.hash : (book.bookId ?? book.hash));
  }, [router]);

  useEffect(() => openRemembered(), [library, pathname, accountId, openRemembered]);

  const value = useMemo(() => ({ importFiles, setShelfReady }), [importFiles, setShelfReady]);
  return (
    <ImportContext.Provider value={value}>
      {children}
      {pathname === LIBRARY && (
        <Suspense fallback={null}>
          <DropImport enabled shelfReady={shelfReady} importFiles={importFiles} />
        </Suspense>
      )}
    </ImportContext.Provider>
  );
}

