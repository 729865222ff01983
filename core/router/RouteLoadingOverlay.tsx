import { useEffect, useState } from 'react';
import { useT } from '@/core/i18n';
import { useLocationSnapshot } from './hooks.ts';
import { isLibraryMove, ROUTE_LOADING_EVENT, startRouteLoading, type RouteLoadingDetail } from './loading.ts';
import { isPlainClick, linkOf, resolveHref } from './navigation.ts';

const SHOW_AFTER_MS = 1_000;
const HIDE_AFTER_MS = 15_000;

export function RouteLoadingOverlay() {
  const { t } = useT();
  const { path, search } = useLocationSnapshot();
  const [visible, setVisible] = useState(false);
  const [pending, setPending] = useState(0);

  useEffect(() => {
    const onStart = (event: Event) => {
      const url = (event as CustomEvent<RouteLoadingDetail>).detail?.url;
      const target = url ? resolveHref(url) : null;
      if (!target || isLibraryMove(target)) return;
      setPending((count) => count + 1);
    };
    const onPop = () => {
      setPending(0);
      setVisible(false);
    };
    // Plain clicks on our own links announce the load before the router runs.
    const onClick = (event: MouseEvent) => {
      if (!isPlainClick(event)) return;
      const link = linkOf(event);
      if (!link || link.hasAttribute('target') || link.hasAttribute('download')) return;
      const target = resolveHref(link.getAttribute('href') ?? '');
      if (target && target.origin === window.location.origin) startRouteLoading(target.href);
    };
    window.addEventListener(ROUTE_LOADING_EVENT, onStart);
    window.addEventListener('popstate', onPop);
    document.addEventListener('click', onClick, true);
    return () => {
      window.removeEventListener(ROUTE_LOADING_EVENT, onStart);
      window.removeEventListener('popstate', onPop);
      document.removeEventListener('click', onClick, true);
    };
  }, []);

  useEffect(() => {
    if (!pending) return;
    const show = window.setTimeout(() => setVisible(true), SHOW_AFTER_MS);
    const hide = window.setTimeout(() => {
      setVisible(false);
      setPending(0);
    }, HIDE_AFTER_MS);
    return () => {
      window.clearTimeout(show);
      window.clearTimeout(hide);
    };
  }, [pending]);

  useEffect(() => {
    setPending(0);
    setVisible(false);
  }, [path, search]);

  if (!visible) return null;
  return (
    <div className="route-loading-overlay" data-testid="route-loading-overlay" role="status" aria-live="polite">
      <span className="route-loading-spinner" aria-hidden="true" />
      <span className="sr-only">{t('common_loading')}</span>
    </div>
  );
}
