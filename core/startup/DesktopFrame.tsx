import { Suspense, useEffect, type MouseEvent, type ReactNode } from 'react';
import { WindowIcon } from '@/core/icons/window';
import { currentWindow, invoke, isDesktopHost } from '@/core/bridge';
import { i18n, resolvedLanguage, useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { classifyRoute, normalizePath, useCommittedRoute, usePathname } from '@/core/router';
import { useTheme } from '@/core/theme';
import { afterNextPaint } from './paint.ts';
import { runStartupStep } from './steps.ts';
import { logFailure, useWindowFlags, useWindowState } from './windowState.ts';
import './desktop-frame.css';

function desktopPage(path: string): string {
  if (path === '/library' || path.startsWith('/library/')) return 'library';
  if (path === '/reader') return 'reader';
  if (path === '/auth' || path.startsWith('/auth/')) return 'auth';
  return 'other';
}

function useMenuLanguage(): void {
  useEffect(() => {
    if (!isDesktopHost()) return;
    const send = () => {
      invoke('desktop_menu_language', { language: resolvedLanguage() }).catch(logFailure('desktop_menu_language'));
    };
    send();
    i18n.on('languageChanged', send);
    return () => i18n.off('languageChanged', send);
  }, []);
}

function WindowChrome({ platform, maximized, focused }: { platform: string; maximized: boolean; focused: boolean }) {
  const { t } = useT();
  const onDragPress = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail !== 1) return;
    currentWindow.startDragging().catch(logFailure('window:start_dragging'));
  };
  const toggle = () => currentWindow.toggleMaximize().catch(logFailure('window:toggle_maximize'));
  return (
    <div
      className="desktop-chrome"
      data-testid="desktop-chrome"
      role="toolbar"
      aria-label={t('desktop_window_toolbar')}
      data-focused={focused ? 'true' : 'false'}
    >
      <div className="desktop-chrome-drag" data-testid="desktop-chrome-drag" onMouseDown={onDragPress} onDoubleClick={toggle} />
      {platform === 'macos' ? null : (
        <div className="desktop-chrome-buttons">
          <button
            type="button"
            aria-label={t('desktop_window_minimize')}
            onClick={() => currentWindow.minimize().catch(logFailure('window:minimize'))}
          >
            <WindowIcon name="window-minimize" size={16} />
          </button>
          <button type="button" aria-label={t(maximized ? 'desktop_window_restore' : 'desktop_window_maximize')} onClick={toggle}>
            <WindowIcon name={maximized ? 'window-restore' : 'window-maximize'} size={16} />
          </button>
          <button
            type="button"
            className="desktop-chrome-close"
            aria-label={t('common_close')}
            onClick={() => currentWindow.close().catch(logFailure('window:close'))}
          >
            <WindowIcon name="window-close" size={16} />
          </button>
        </div>
      )}
    </div>
  );
}

// The first screen is reported once per document: a later page is no new
// start, and reporting it again would run the shell's start-up steps again.
let readinessReported = false;

export function DesktopFrame({ children }: { children: ReactNode }) {
  const state = useWindowState();
  const flags = useWindowFlags(state !== null);
  const path = usePathname();
  const committed = useCommittedRoute();
  const { themeMode } = useTheme();
  const page = desktopPage(normalizePath(path));
  useMenuLanguage();

  useEffect(() => {
    if (!state) return;
    const root = document.documentElement;
    const data = {
      desktop: state.platform,
      windowEffects: String(state.effects),
      windowFocused: String(flags.focused),
      windowFullscreen: String(flags.fullscreen),
      desktopPage: page,
    };
    Object.assign(root.dataset, data);
    return () => {
      for (const key of Object.keys(data)) delete root.dataset[key];
    };
  }, [state, flags.focused, flags.fullscreen, page]);

  useEffect(() => {
    if (!state) return;
    currentWindow.setTheme(themeMode === 'auto' ? null : themeMode).catch(logFailure('window:set_theme'));
  }, [state, themeMode]);

  // Readiness waits for the page of this path to be in the DOM; the home
  // page only redirects, so it never reports.
  useEffect(() => {
    logger.info('app.startup.readiness_checked', { route: path, committedRoute: committed, windowStateReady: state !== null });
    if (readinessReported || !state || path === '/' || committed !== normalizePath(path) || classifyRoute(committed).page === '/') return;
    const generation = state.generation;
    return afterNextPaint(() => {
      readinessReported = true;
      runStartupStep('ui.ready', () => invoke('desktop_ui_ready', { generation })).catch(logFailure('desktop_ui_ready'));
    });
  }, [state, path, committed]);

  const chrome = state !== null && !flags.fullscreen;
  const frameClass = ['desktop-frame', chrome ? 'with-chrome' : '', page === 'library' ? 'library-page' : ''].filter(Boolean).join(' ');
  return (
    <>
      {chrome ? <WindowChrome platform={state.platform} maximized={flags.maximized} focused={flags.focused} /> : null}
      <div className={frameClass} data-testid="desktop-frame">
        <Suspense fallback={null}>{children}</Suspense>
      </div>
    </>
  );
}
