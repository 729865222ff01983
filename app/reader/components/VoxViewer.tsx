import { useEffect, useRef } from 'react';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { getCache, setCache, useReaderContentTheme } from '@/core/theme';
import { useOpeningStore } from '../store/opening.ts';
import { useReaderStore } from '../store/reader.ts';
import { useViewersStore } from '../store/viewers.ts';
import { useFootnoteStore } from '../store/footnote.ts';
import { readerFonts } from '../fonts.ts';
import { mountStoredFonts } from '../store/fonts.ts';

const cache = { getCache, setCache };
const SHORTCUTS_KEY = 'shortcuts';

export function VoxViewer({ bookKey, onOpenSuccess }: { bookKey: string; onOpenSuccess(): void }) {
  const container = useRef<HTMLDivElement>(null);
  const { readerThemeCode } = useReaderContentTheme();
  const theme = useRef(readerThemeCode);
  theme.current = readerThemeCode;
  const success = useRef(onOpenSuccess);
  success.current = onOpenSuccess;
  const viewSettings = useReaderStore((s) => s.viewStates[bookKey]?.viewSettings);
  const viewer = useViewersStore((s) => s.viewers[bookKey]);

  useEffect(() => {
    const { mount, unmount } = useViewersStore.getState();
    const mounted = mount({
      bookKey,
      container: container.current!,
      theme: () => theme.current,
      cache,
      shortcuts: () => getCache(SHORTCUTS_KEY),
      prepareDocument: (doc) => readerFonts.prepareDocument(doc),
      webFontFaces: (settings) => readerFonts.webFontFaces(settings),
      onOpenSuccess: () => success.current(),
      onOpenError: () => useOpeningStore.getState().failOpen(bookKey),
    });
    // the stored fonts, for the documents this view shows (a chosen font survives a reload)
    void mountStoredFonts();
    const onMessage = (e: MessageEvent) => mounted.onMessage(e);
    const onKey = (e: KeyboardEvent) => mounted.onKeyDown(e);
    const onShortcuts = () => mounted.reloadShortcuts();
    const onRefresh = (e: AppEvent<{ bookKey?: string }>) => {
      if (e.detail?.bookKey === bookKey) void mounted.reload();
    };
    const onFootnote = (e: AppEvent<{ bookKey?: string; element?: Element; footnote?: string }>) => {
      const { detail } = e;
      if (detail?.bookKey !== bookKey || !detail.footnote) return;
      const box = detail.element?.getBoundingClientRect();
      const frame = detail.element?.ownerDocument.defaultView?.frameElement?.getBoundingClientRect();
      const left = (frame?.left ?? 0) + (box?.left ?? 0);
      const top = (frame?.top ?? 0) + (box?.top ?? 0);
      useFootnoteStore.getState().show({
        bookKey,
        text: detail.footnote,
        kind: 'footnote',
        anchor: { left, top, right: left + (box?.width ?? 0), bottom: top + (box?.height ?? 0) },
        vertical: false,
      });
    };
    const onNavigate = (e: AppEvent<{ bookKey?: string; cfi?: string; href?: string; page?: number }>) => {
      const { detail } = e;
      if (detail?.bookKey !== bookKey) return;
      const target = detail.cfi ?? detail.href ?? detail.page;
      if (target !== undefined) void mounted.view?.goTo(target);
    };
    appEventBus.on(AppEvents.navigate, onNavigate);
    window.addEventListener('message', onMessage);
    window.addEventListener('keydown', onKey);
    window.addEventListener('shortcutUpdate', onShortcuts);
    appEventBus.on(AppEvents.translationRefresh, onRefresh);
    appEventBus.on(AppEvents.footnotePopup, onFootnote);
    return () => {
      window.removeEventListener('message', onMessage);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('shortcutUpdate', onShortcuts);
      appEventBus.off(AppEvents.translationRefresh, onRefresh);
      appEventBus.off(AppEvents.footnotePopup, onFootnote);
      appEventBus.off(AppEvents.navigate, onNavigate);
      unmount(bookKey, mounted);
    };
  }, [bookKey]);

  useEffect(() => {
    viewer?.applySettings();
  }, [viewer, viewSettings, readerThemeCode]);

  return (
    <div
      ref={container}
      className="h-full w-full"
      data-testid="reader-viewer"
      onClick={(e) => {
        if (e.target === container.current) viewer?.input.containerClick(e.clientX);
      }}
      onWheel={(e) => {
        if (e.target === container.current && !useReaderStore.getState().getViewState(bookKey)?.viewSettings?.scrolled) viewer?.input.wheel(e.deltaY);
      }}
    />
  );
}
