import { Button, Checkbox, Empty, Input } from 'antd';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { useSettingsStore } from '@/core/stores';
import { bookmarkListType, groupBookmarks, listedBookmarks, locateBookmark, type ChapterRef } from '../services/bookmarks.ts';
import { readerEnv } from '../env.ts';
import { readerHooks } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { useSearchStore } from '../store/search.ts';
import { sideBarWidthAt, useSidebarStore } from '../store/sidebar.ts';
import { TOCView } from './TOCView.tsx';
import type { BookNote } from '@/core/db';
import type { TocItem } from '@/reader-engine/book';
import type { BookSearchHit } from '@/reader-engine/search';
import type { View } from '@/reader-engine/view';

// The page grid brings the PDF library with it: loaded only when a PDF's panel shows.
const ReaderPdfThumbnails = lazy(() => import('../pdf-thumbnails.tsx').then((m) => ({ default: m.ReaderPdfThumbnails })));

const SEARCH_DEBOUNCE_MS = 500;
const NARROW_WINDOW_PX = 640;

function sectionBase(cfi: string | undefined): string {
  return (cfi ?? '').replace(/^epubcfi\(/, '').split('!')[0] ?? '';
}

/** The contents item whose section holds the CFI: the last such item in reading order. */
function chapterFinder(toc: TocItem[] | undefined) {
  // one table per contents, built on the first lookup, not a walk per bookmark
  let bySection: Map<string, TocItem> | null = null;
  const table = () => {
    const map = new Map<string, TocItem>();
    const walk = (items: TocItem[] | null | undefined) =>
      items?.forEach((i) => {
        const base = sectionBase((i as TocItem & { cfi?: string }).cfi);
        if (base) map.set(base, i);
        walk(i.subitems);
      });
    walk(toc);
    return map;
  };
  return (note: BookNote): ChapterRef | null => {
    const base = sectionBase(note.cfi);
    const item = base ? (bySection ??= table()).get(base) : undefined;
    return item ? { id: item.id ?? 0, label: item.label, href: item.href } : null;
  };
}

type SearchConfig = {
  scope: 'book' | 'section';
  matchCase: boolean;
  matchWholeWords: boolean;
  matchDiacritics: boolean;
};

const SEARCH_DEFAULTS: SearchConfig = { scope: 'book', matchCase: false, matchWholeWords: false, matchDiacritics: false };

const SEARCH_OPTIONS: { key: keyof SearchConfig; label: string; on(config: SearchConfig): boolean }[] = [
  { key: 'scope', label: 'reader_search_scope_section', on: (c) => c.scope === 'section' },
  { key: 'matchCase', label: 'reader_search_match_case', on: (c) => !!c.matchCase },
  { key: 'matchWholeWords', label: 'reader_search_whole_words', on: (c) => !!c.matchWholeWords },
  { key: 'matchDiacritics', label: 'reader_search_diacritics', on: (c) => !!c.matchDiacritics },
];

/** The first hit of a text, unmarked: where a bookmark without a position leads. */
async function firstHit(view: View | null, query: string, index: number | undefined): Promise<string | null> {
  if (!view) return null;
  const records = view.search({ query, index, hideAnnotations: true });
  try {
    for await (const record of records) {
      if (record === 'done') break;
      if (typeof record !== 'object' || 'progress' in record) continue;
      const hit = 'subitems' in record ? record.subitems[0] : record;
      if (hit?.cfi) return hit.cfi;
    }
    return null;
  } finally {
    await records.return(undefined);
  }
}

function SearchHit({ hit, onOpen }: { hit: BookSearchHit; onOpen(): void }) {
  return (
    <li>
      <button type="button" className="w-full py-1 text-left" onClick={onOpen}>
        {hit.excerpt.pre}
        <mark>{hit.excerpt.match}</mark>
        {hit.excerpt.post}
      </button>
    </li>
  );
}

export function SidePanel({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const { sideBarWidth, setSideBarWidth, isSideBarVisible, searchTerm, searchRequestId } = useSidebarStore();
  const data = useBookDataStore((s) => s.booksData[bookKey]);
  // single fields: the view state as a whole changes with every page turn
  const view = useReaderStore((s) => s.viewStates[bookKey]?.view ?? null);
  const viewSettings = useReaderStore((s) => s.viewStates[bookKey]?.viewSettings);
  const currentSection = useReaderStore((s) => s.viewStates[bookKey]?.progress?.section?.current);
  const sectionHref = useReaderStore((s) => s.viewStates[bookKey]?.progress?.sectionHref ?? '');
  const search = useSearchStore();
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState<string>(String(viewSettings?.sideBarTab ?? 'toc'));
  // a tab once shown stays mounted, hidden, so its list and scroll survive a switch
  const [visited, setVisited] = useState<ReadonlySet<string>>(() => new Set([tab]));
  if (!visited.has(tab)) setVisited(new Set([...visited, tab]));
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isPDF = !!data?.bookDoc?.isPDF;
  // The panel's first frame lies over the book: narrowing the book lays out
  // its page again, which would hold back the panel's first paint. The book
  // makes room one frame later.
  const [overlaid, setOverlaid] = useState(true);
  const open = isSideBarVisible === 'contents';
  useEffect(() => {
    if (!open) return setOverlaid(true);
    const frame = requestAnimationFrame(() => setOverlaid(false));
    return () => cancelAnimationFrame(frame);
  }, [open]);

  const searchConfig = { ...SEARCH_DEFAULTS, ...(data?.config?.searchConfig ?? {}) } as SearchConfig;
  const section = currentSection;
  useEffect(() => {
    if (!searchTerm) return;
    setTab('search');
    setQuery(searchTerm);
    void search.search(view, searchTerm, searchConfig, section);
    // a new request of the same term searches again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchRequestId]);

  if (!open) return null;

  const changeTab = (key: string) => {
    setTab(key);
    const settings = viewSettings;
    if (settings) useReaderStore.getState().setViewSettings(bookKey, { ...settings, sideBarTab: key });
  };
  const typed = (value: string) => {
    setQuery(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void search.search(view, value, searchConfig, section), SEARCH_DEBOUNCE_MS);
  };
  // A changed option is kept in the book's settings and searches again.
  const changeSearchConfig = (change: Partial<SearchConfig>) => {
    const books = useBookDataStore.getState();
    const config = books.getConfig(bookKey);
    if (!config) return;
    const next = { ...config, searchConfig: { ...searchConfig, ...change } };
    books.setConfig(bookKey, next);
    const settings = useSettingsStore.getState().settings;
    if (settings) void books.saveConfig(readerEnv, bookKey, next, settings as never).catch((error: unknown) => console.error('Saving the search options failed', error));
    if (timer.current) clearTimeout(timer.current);
    void search.search(view, query, next.searchConfig, section);
  };
  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const move = (m: PointerEvent) => setSideBarWidth(sideBarWidthAt(m.clientX, window.innerWidth));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const settings = useSettingsStore.getState().settings;
      if (!settings) return;
      const read = { ...(settings.globalReadSettings as object), sideBarWidth: useSidebarStore.getState().sideBarWidth };
      void useSettingsStore.getState().saveSettings(readerEnv as never, { ...settings, globalReadSettings: read });
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const listType = data?.book ? bookmarkListType(data.book) : 'epub';
  const groups = groupBookmarks(listedBookmarks(data?.config?.booknotes, listType), chapterFinder(data?.bookDoc?.toc), {
    type: listType,
    txtChapterMap: data?.book?.txtChapterMap as never,
  });
  const locate = async (note: BookNote) => {
    const target = await locateBookmark(note, data?.book?.txtChapterMap as never, (text, index) => firstHit(view, text, index)).catch(() => null);
    if (target) void appEventBus.dispatch(AppEvents.navigate, { bookKey, ...target });
    else void appEventBus.dispatch(AppEvents.toast, { bookKey, type: 'warning', message: t('reader_bookmark_locate_failed') });
  };

  const narrow = window.innerWidth < NARROW_WINDOW_PX;
  const tabs = [
    isPDF
      ? { key: 'pdfThumbnail', label: t('reader_tab_thumbnails'), children: data?.file ? (
          <Suspense fallback={null}>
            <ReaderPdfThumbnails
              bookKey={bookKey}
              file={data.file as Blob}
              panelWidth={parseFloat(sideBarWidth) || 15}
              active={tab === 'pdfThumbnail'}
              currentSection={currentSection ?? 0}
              onGoTo={(page) => void appEventBus.dispatch(AppEvents.navigate, { bookKey, page })}
            />
          </Suspense>
        ) : null }
      : {
          key: 'search',
          label: t('reader_tab_search'),
          children: (
            <div className="flex h-full flex-col gap-2" data-testid="search-panel">
              <Input.Search
                value={query}
                placeholder={t('reader_search_placeholder')}
                onChange={(e) => typed(e.target.value)}
                onKeyDown={(e) => e.key === 'Escape' && (e.target as HTMLInputElement).blur()}
              />
              <div className="flex flex-wrap gap-x-3 gap-y-1 text-xs" data-testid="search-options">
                {SEARCH_OPTIONS.map(({ key, label, on }) => (
                  <Checkbox
                    key={key}
                    checked={on(searchConfig)}
                    onChange={(e) => changeSearchConfig(key === 'scope' ? { scope: e.target.checked ? 'section' : 'book' } : { [key]: e.target.checked })}
                  >
                    {t(label)}
                  </Checkbox>
                ))}
              </div>
              <ul className="flex-1 overflow-y-auto text-sm" data-testid="search-results">
                {search.results.map((r, i) =>
                  'subitems' in r ? (
                    <li key={`${i}:${r.label}`} data-testid="search-result-group">
                      <div className="pt-2 font-semibold" data-testid="search-result-label">
                        {r.label}
                      </div>
                      <ul>
                        {r.subitems.map((hit) => (
                          <SearchHit key={hit.cfi} hit={hit} onOpen={() => void appEventBus.dispatch(AppEvents.navigate, { bookKey, cfi: hit.cfi })} />
                        ))}
                      </ul>
                    </li>
                  ) : (
                    <SearchHit key={r.cfi} hit={r} onOpen={() => void appEventBus.dispatch(AppEvents.navigate, { bookKey, cfi: r.cfi })} />
                  ),
                )}
              </ul>
            </div>
          ),
        },
    { key: 'toc', label: t('reader_tab_toc'), children: <TOCView bookKey={bookKey} toc={data?.bookDoc?.toc ?? []} currentHref={sectionHref} /> },
    {
      key: 'bookmarks',
      label: t('reader_tab_bookmarks'),
      children: groups.length ? (
        <ul className="text-sm" data-testid="bookmark-list">
          {groups.map((g) => (
            <li key={g.chapter?.id ?? 'none'}>
              <div className="font-semibold">{g.chapter?.label ?? ''}</div>
              {g.items.map((n) => (
                <div key={n.id} className="group flex items-center">
                  <button type="button" className="block min-w-0 flex-1 py-1 text-left" onClick={() => void locate(n)}>
                    {n.text ?? n.chapter ?? n.cfi}
                  </button>
                  <Button
                    size="small"
                    type="text"
                    aria-label={t('reader_bookmark_delete')}
                    data-testid="bookmark-delete"
                    icon={<Icon name="delete" />}
                    onClick={() => void readerHooks().removeBookmark(bookKey, n.id)}
                  />
                </div>
              ))}
            </li>
          ))}
        </ul>
      ) : (
        <Empty description={t('reader_no_bookmarks')} />
      ),
    },
  ];
  return (
    <aside
      className={`bg-base-200 flex h-full shrink-0 flex-col ${overlaid ? 'absolute inset-y-0 left-0 z-30' : 'relative'}`}
      style={{ width: narrow ? '100%' : `clamp(15rem, ${parseFloat(sideBarWidth) || 15}vw, 45vw)` }}
      data-testid="side-panel"
    >
      {/* plain tabs: the widget library's tabs built their styles on the panel's first open */}
      <div className="flex h-full min-h-0 flex-col px-2">
        <div role="tablist" className="border-base-300 mb-2 flex gap-1 border-b">
          {tabs.map((item) => (
            <button
              key={item.key}
              type="button"
              role="tab"
              aria-selected={item.key === tab}
              className={`-mb-px border-b-2 px-3 py-2 text-sm ${item.key === tab ? 'border-primary text-primary' : 'border-transparent'}`}
              onClick={() => changeTab(item.key)}
            >
              {item.label}
            </button>
          ))}
        </div>
        {tabs.map((item) =>
          item.key === tab || visited.has(item.key) ? (
            <div key={item.key} role="tabpanel" hidden={item.key !== tab} className="min-h-0 flex-1">
              {item.children}
            </div>
          ) : null,
        )}
      </div>
      <div className="absolute inset-y-0 right-0 w-1 cursor-col-resize" data-testid="side-panel-edge" onPointerDown={startDrag} />
    </aside>
  );
}
