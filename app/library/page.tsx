import { Button } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAuth, useAuthStore } from '@/core/auth';
import type { ShelfBook } from '@/core/db';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { openReader, useRouter, useSearchParams } from '@/core/router';
import { getAppService } from '@/core/appService';
import { useEnv, useImport } from '@/core/startup';
import { useBookGroupStore, useImportStore, useLibraryStore, useSettingsStore, type ShelfGroup } from '@/core/stores';
import { useBooksSync } from '@/core/syncProvider';
import { WithAntdProvider } from '@/core/theme';
import { NoSearchResultImage, ScrollerContext, setLocalCoverSource, Spinner, type LocalCoverSource } from '@/app/components/covers';
import { useScreenWakeLock } from '@/app/reader/useScreenWakeLock.ts';
import { ImportEntryCard } from './ImportEntryCard.tsx';
import { BatchBar } from './components/BatchBar.tsx';
import { FilterBar } from './components/FilterBar.tsx';
import { RecentStrip, recentBooks } from './components/RecentStrip.tsx';
import { BookCard, GroupCard } from './components/ShelfCards.tsx';
import { ShelfDialogs } from './components/ShelfDialogs.tsx';
import { StorageNotice } from './components/StorageNotice.tsx';
import { ShelfActionsProvider, useShelfActionSet } from './shelf/ShelfActionsProvider.tsx';
import type { UploadEnv } from './shelf/upload.ts';
import { ShelfGrid, type GridCell } from './components/ShelfGrid.tsx';
import { showMessage, type ShelfActionDeps } from './shelf/actions.ts';
import { useShelfFilterStore } from './shelf/filterStore.ts';
import { entryShape, shownImportEntries, standsFor } from './shelf/importEntries.ts';
import { buildShelfItems, filterShelfItems, groupsWithBooks, isFilterActive, isGroupItem, shelfBooks, shelfItemKey } from './shelf/items.ts';
import { createOpenGate, openTarget, type OpenGate } from './shelf/openGate.ts';
import { loadShelf } from './shelf/loading.ts';
import { loadPinyin, sortShelfItems, waitsForPinyin } from './shelf/sort.ts';
import { useShelfUiStore } from './shelf/uiStore.ts';
import { installShelfDetailHook, shelfDetailRefresh } from './shelf/detailHook.ts';
import { preloadReaderWhenIdle } from './readerPreload.ts';
import { shelfSlot } from './slots.ts';
import './shelf.css';

const STICKY_BAR = 56;

installShelfDetailHook();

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

// A link from outside with a title and author shows that book's detail page.
function useDetailHandOff(): void {
  const params = useSearchParams();
  const router = useRouter();
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    const title = params.get('title')?.trim();
    const author = params.get('author')?.trim();
    if (!title || !author) return;
    done.current = true;
    const detail = { title, author, description: params.get('desc') ?? '', recommendedWords: params.get('recommend') ?? '' };
    window.sessionStorage.setItem('quillo-search-detail', JSON.stringify(detail));
    router.replace('/library/libraryDetail');
  }, [params, router]);
}

function useActionDeps(): ShelfActionDeps {
  const { envConfig } = useEnv();
  return useMemo(
    () => ({
      getAppService: () => (envConfig ? envConfig.getAppService() : getAppService()),
      isGuest: () => !useAuthStore.getState().summary?.accountId,
    }),
    [envConfig],
  );
}

const serviceIds = new WeakMap<object, number>();
let nextServiceId = 1;

export default WithAntdProvider(function LibraryPage() {
  const { t } = useT();
  const router = useRouter();
  const loaded = useShelfLoading();
  useDetailHandOff();
  const deps = useActionDeps();
  const { isGuest: guest } = useAuth();
  const { syncedDone, syncError } = useBooksSync();
  const wakeLock = useSettingsStore((s) => !!(s.settings as { screenWakeLock?: boolean } | null)?.screenWakeLock);
  useScreenWakeLock(wakeLock);

  const library = useLibraryStore((s) => s.library);
  const projected = useLibraryStore((s) => s.groups);
  // A progress step redraws its own card, not the page: the page follows what decides which entries show.
  const entriesShape = useImportStore((s) => entryShape(s.importingBooks));
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const entries = useMemo(() => useImportStore.getState().importingBooks, [entriesShape]);
  const selectedGroupId = useBookGroupStore((s) => s.selectedId);
  const setSelectedGroup = useBookGroupStore((s) => s.setSelectedId);
  const { searchValue, selectedType, selectedSort, sortOrder } = useShelfFilterStore();
  const scroller = useRef<HTMLElement>(null);

  useEffect(() => {
    useShelfFilterStore.getState().restore();
    return () => useShelfFilterStore.getState().setSearchValue('');
  }, []);

  useEffect(() => {
    setLocalCoverSource(async () => {
      const service = await deps.getAppService();
      if (!serviceIds.has(service)) serviceIds.set(service, nextServiceId++);
      return { id: serviceIds.get(service)!, generateCoverImageResource: (book) => (service as unknown as LocalCoverSource).generateCoverImageResource(book) };
    });
    return () => setLocalCoverSource(null);
  }, [deps]);

  // Changing the group shown ends selection mode.
  useEffect(() => useShelfUiStore.getState().clearSelection(), [selectedGroupId]);

  const books = useMemo(() => shelfBooks(library, guest), [library, guest]);
  const groups = useMemo(() => groupsWithBooks(projected, books), [projected, books]);
  const [pinyinLoaded, setPinyinLoaded] = useState(false);
  // Null while Chinese titles wait for their alphabetical keys.
  const sorted = useMemo(() => {
    const built = buildShelfItems({ books, groups, selectedGroupId, searchValue });
    const filtered = filterShelfItems(built.items, selectedType);
    return waitsForPinyin(filtered, selectedSort) ? null : sortShelfItems(filtered, selectedSort, sortOrder);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [books, groups, selectedGroupId, searchValue, selectedType, selectedSort, sortOrder, pinyinLoaded]);
  const sorting = sorted === null;
  useEffect(() => {
    if (sorting) void loadPinyin().then(() => setPinyinLoaded(true));
  }, [sorting]);
  const items = useMemo(() => sorted ?? [], [sorted]);
  const shownEntries = useMemo(() => shownImportEntries(entries, library, selectedGroupId), [entries, library, selectedGroupId]);
  const recent = useMemo(() => (selectedGroupId ? [] : recentBooks(books, guest)), [books, guest, selectedGroupId]);

  // The upload notice's View link opens through the gate, which needs the actions first.
  const gateRef = useRef<OpenGate | null>(null);
  const uploadEnv = useMemo<UploadEnv>(
    () => ({ signIn: () => router.push('/auth?redirect=/library'), openBook: (book) => void gateRef.current?.open(book) }),
    [router],
  );
  const actions = useShelfActionSet({ deps, env: uploadEnv });
  const gate = useMemo(
    () =>
      createOpenGate({
        makeAvailable: (book, isCurrent) => actions.handleBookMakeAvailable(book, isCurrent),
        refresh: shelfDetailRefresh,
        resolveTarget: (book) => openTarget(useLibraryStore.getState().library, book),
        open: (book) => openReader(router, shelfItemKey(book)),
        onFetching: (key, on) => useShelfUiStore.getState().setFetching(key, on),
      }),
    [actions, router],
  );
  gateRef.current = gate;
  useEffect(() => () => gate.cancel(), [gate]);
  useEffect(() => preloadReaderWhenIdle(), []);

  const openBook = (book: ShelfBook) => {
    const ui = useShelfUiStore.getState();
    if (ui.selected.size > 0) return ui.toggleSelected(shelfItemKey(book));
    if (book.status === 4) return;
    if ((book.status === 2 || book.status === 3) && !book.downloadedAt) return showMessage('warning', t('reader_pdf_converting'));
    void gate.open(book);
  };
  const openGroup = (group: ShelfGroup) => {
    const ui = useShelfUiStore.getState();
    if (ui.selected.size > 0) return ui.toggleSelected(group.groupId);
    setSelectedGroup(group.groupId);
  };
  // The cards keep the same handlers from render to render, so that an import's
  // progress redraws its own card and not the whole shelf.
  const opens = useRef({ openBook, openGroup });
  opens.current = { openBook, openGroup };
  const onOpenBook = useCallback((book: ShelfBook) => opens.current.openBook(book), []);
  const onOpenGroup = useCallback((group: ShelfGroup) => opens.current.openGroup(group), []);

  const cells = useMemo<GridCell[]>(
    () => [
      ...shownEntries.map((entry) => ({ key: `import:${entry.hash}`, node: <ImportEntryCard entry={entry} /> })),
      ...(shownEntries.length > 0 ? items.filter((item) => isGroupItem(item) || !standsFor(shownEntries, item as ShelfBook)) : items).map(
        (item) => ({
          key: shelfItemKey(item),
          node: isGroupItem(item) ? <GroupCard group={item} onOpen={onOpenGroup} /> : <BookCard book={item as ShelfBook} onOpen={onOpenBook} />,
        }),
      ),
    ],
    [shownEntries, items, onOpenBook, onOpenGroup],
  );
  const empty = cells.length === 0;
  useEffect(() => {
    if (loaded && !sorting) logger.info('library.shown', { cards: cells.length });
  }, [loaded, sorting, cells.length]);
  const waiting = sorting || (empty && (!loaded || (!guest && !syncedDone && !syncError)));
  const selectedGroup = groups.find((g) => g.groupId === selectedGroupId);
  const AddMenu = shelfSlot('headerAddMenu');
  const viewKey = [selectedGroupId, searchValue, selectedType, selectedSort, sortOrder].join('\u0000');

  return (
    <main ref={scroller} className="shelf-page" data-testid="route-library" data-shelf-loaded={loaded ? 'true' : 'false'}>
      <ScrollerContext.Provider value={scroller}>
        <ShelfActionsProvider actions={actions}>
        <header className="shelf-header">
          {selectedGroup ? (
            <Button type="text" data-testid="shelf-group-back" onClick={() => setSelectedGroup('')}>
              ‹ {selectedGroup.title}
            </Button>
          ) : (
            <h1 className="shelf-heading">{t('nav_my_library')}</h1>
          )}
          {AddMenu ? <AddMenu /> : null}
        </header>
        <StorageNotice />
        <RecentStrip books={recent} onOpen={onOpenBook} />
        <FilterBar />
        {waiting ? (
          <div className="shelf-loading" data-testid="shelf-loading">
            <Spinner />
          </div>
        ) : empty ? (
          <div className="shelf-empty" data-testid="shelf-empty">
            {isFilterActive(searchValue, selectedType) ? <NoSearchResultImage className="shelf-empty-picture" /> : null}
            <span>{t(isFilterActive(searchValue, selectedType) ? 'library_search_empty' : 'library_empty')}</span>
          </div>
        ) : (
          <ShelfGrid cells={cells} scroller={scroller} viewKey={viewKey} stickyOffset={STICKY_BAR} />
        )}
        <BatchBar items={items} />
        <ShelfDialogs />
        </ShelfActionsProvider>
      </ScrollerContext.Provider>
    </main>
  );
});
