import { Spin } from 'antd';
import { useEffect, useState } from 'react';
import type { AppSettings } from '@/core/appService';
import { useT, resolvedLanguage } from '@/core/i18n';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { preloadReaderModules } from '@/reader-engine/book';
import { goToLibrary, useRouter, useSearchParams } from '@/core/router';
import { PasswordDialog } from '../PasswordDialog.tsx';
import { readerEnv } from '../env.ts';
import { readerHooks } from '../readerHooks.ts';
import '../services/bookLanguage.ts';
import { afterPaintIdle } from '../services/afterPaint.ts';
import { isNovelBook } from '../services/novel.ts';
import { isForcedReload } from '../services/route.ts';
import { measureServerClock } from '../services/serverClock.ts';
import { findShelfBook } from '../services/shelf.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useOpeningStore } from '../store/opening.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useReaderStore } from '../store/reader.ts';
import { useSidebarStore } from '../store/sidebar.ts';
import { useTTSStore } from '../store/tts.ts';
import { ErrorScreen } from './ErrorScreen.tsx';
import { ReaderLayout } from './ReaderLayout.tsx';

export function ReaderPage({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const router = useRouter();
  const params = useSearchParams();
  const reload = isForcedReload(params.get('forceReload'));
  const { error, cancelled, prompt, open, confirmPassword, cancelPassword, leave } = useOpeningStore();
  // The dialog's styles are built when it first shows, not before the first page; it stays for its closing.
  const [asked, setAsked] = useState(false);
  if (prompt.open && !asked) setAsked(true);
  // only whether the book is ready: the view state changes with every page turn
  const ready = useReaderStore((s) => {
    const state = s.viewStates[bookKey];
    return !!state && !state.loading && !state.error;
  });

  useEffect(() => {
    void measureServerClock();
    useReaderPanelStore.getState().closeDrawer();
    loadDrawerPins();
    useSidebarStore.getState().setSideBarVisible(null);
    useReaderStore.getState().setBookKey(bookKey);
    console.info('Initialize book', { bookKey });
    // the view's, the renderer's and the format's code load while the book is read
    const format = findShelfBook(useLibraryStore.getState().library, bookKey)?.format;
    void import('@/reader-engine/view').then((m) => m.preloadRenderer(format), () => {});
    preloadReaderModules(format);
    void open(readerEnv, bookKey, reload);
    useSidebarStore.getState().setSideBarBookKey(bookKey);
    return () => {
      leave(bookKey);
      useTTSStore.getState().clearBookLang(bookKey);
      useReaderStore.getState().setBookKey('');
      useSidebarStore.getState().setSideBarVisible(null);
      useSidebarStore.getState().setSideBarBookKey(null);
      useReaderPanelStore.getState().closeDrawer();
    };
  }, [bookKey, reload, open, leave]);

  useEffect(() => {
    if (cancelled) goToLibrary(router, undefined, { replace: true });
  }, [cancelled, router]);

  const backToShelf = () => {
    leave(bookKey);
    useReaderStore.getState().clearViewState(bookKey);
    useBookDataStore.getState().clearBookData(bookKey);
    goToLibrary(router, undefined, { replace: true });
  };

  if (error) {
    return (
      <ErrorScreen
        message={t(error === 'download' ? 'library_book_download_failed' : 'library_book_corrupted')}
        onRetry={() => window.location.reload()}
        onBack={backToShelf}
      />
    );
  }
  return (
    <>
      {(asked || prompt.open) && <PasswordDialog open={prompt.open} incorrect={prompt.incorrect} onConfirm={confirmPassword} onCancel={cancelPassword} />}
      {ready ? (
        <ReaderLayout bookKey={bookKey} onOpenSuccess={() => identifyLanguageSoon(bookKey)} />
      ) : (
        <div className="flex h-full items-center justify-center" data-testid="reader-loading">
          <Spin />
        </div>
      )}
    </>
  );
}

// The drawer pins live in the read settings: read once, written back on change.
function loadDrawerPins(): void {
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (!settings) return;
  useReaderPanelStore.getState().loadPins(settings.globalReadSettings, (pins) => {
    const current = useSettingsStore.getState().settings as AppSettings | null;
    if (!current) return;
    const next = { ...current, globalReadSettings: { ...current.globalReadSettings, ...pins } };
    useSettingsStore.getState().setSettings(next);
    void useSettingsStore
      .getState()
      .saveSettings(readerEnv as never, next)
      .catch((error: unknown) => console.error('Saving the drawer pins failed', error));
  });
}

// After the first page has painted, once the page is idle: the book's
// language, and whether it reads like a novel, for read-aloud.
function identifyLanguageSoon(bookKey: string): void {
  afterPaintIdle(() => {
    if (useReaderStore.getState().bookKey !== bookKey) return;
    const data = useBookDataStore.getState().getBookData(bookKey);
    if (!data) return;
    const fallback = () => ({ language: resolvedLanguage().split('-')[0] || 'en', fallback: true });
    void readerHooks()
      .identifyBookLanguage(data)
      .then(
        (language) => (language ? { language, fallback: false } : fallback()),
        () => fallback(),
      )
      .then(async (found) => {
        if (useReaderStore.getState().bookKey !== bookKey) return;
        useTTSStore.getState().setBookLang(bookKey, found.language, found.fallback);
        const novel = await isNovelBook(data, { bookLanguage: found.fallback ? '' : found.language }).catch(() => false);
        if (useReaderStore.getState().bookKey === bookKey) useTTSStore.getState().setNovelBook(bookKey, novel);
      });
  });
}
