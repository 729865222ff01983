// The share landing page: the shared books, added to the visitor's shelf on
// a desktop or handed to the mobile app on a phone.
import { useEffect, useMemo, useState } from 'react';
import { Button, Checkbox, Dropdown, Empty, Spin } from 'antd';
import { Trans } from 'react-i18next';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { isDesktopHost, openHttpUrl } from '@/core/bridge';
import { buildSettings } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { applyBrandName, getBrandConfig, i18n, useT } from '@/core/i18n';
import { goToLibrary, openReader, useRouter, useShareParams } from '@/core/router';
import { useLibraryStore } from '@/core/stores';
import { WithAntdProvider } from '@/core/theme';
import { shareApi, type ShareDetail } from '@/app/library/share/share-api.ts';
import { afterAdd, APP_LINK_WAIT_MS, desktopAppLink, deviceOf, downloadLinks, mobileLinks, shareCodeOf } from './landing.ts';
import './landing.css';

const notify = (content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content });

function setDescription(text: string): void {
  let meta = document.querySelector<HTMLMetaElement>('meta[name="description"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'description';
    document.head.append(meta);
  }
  meta.content = text;
}

/** Tries the app through a hidden frame; it opened if the page went hidden in time. */
function tryAppLink(link: string, fallback: string): void {
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = link;
  document.body.append(frame);
  let hidden = false;
  const onHide = () => {
    if (document.visibilityState === 'hidden') hidden = true;
  };
  document.addEventListener('visibilitychange', onHide);
  setTimeout(() => {
    document.removeEventListener('visibilitychange', onHide);
    frame.remove();
    if (!hidden) window.location.href = fallback;
  }, APP_LINK_WAIT_MS);
}

function Header({ mobile }: { mobile: boolean }) {
  const { t } = useT();
  const router = useRouter();
  const settings = buildSettings();
  const links = downloadLinks({ iosAppUrl: getBrandConfig().iosAppUrl, androidAppUrl: settings.androidAppUrl, browserExtensionUrl: settings.browserExtensionUrl });
  // Where new windows are refused (the desktop web view), the logo stays in this window.
  const home = () => (isDesktopHost() ? router.push('/') : window.open('/', '_blank', 'noopener'));
  return (
    <header className="share-landing-header">
      <button type="button" className="share-landing-logo" onClick={home} data-testid="share-logo">
        <Icon name="logo" size={28} />
      </button>
      <nav>
        {links.length > 0 && (
          <Dropdown
            menu={{
              items: links.map((link) => ({ key: link.key, label: t(link.key) })),
              onClick: ({ key }) => {
                const url = links.find((link) => link.key === key)?.url ?? '';
                openHttpUrl(url).catch(() => notify(t('common_operation_failed')));
              },
            }}
          >
            <Button type="text" data-testid="share-download-menu">
              {t('share_download')}
            </Button>
          </Dropdown>
        )}
        {!mobile && (
          <Button type="link" onClick={() => goToLibrary(router)} data-testid="share-web-app">
            {t('share_web_app')}
          </Button>
        )}
      </nav>
    </header>
  );
}

function LandingPage() {
  const { t } = useT();
  const router = useRouter();
  const code = shareCodeOf(useShareParams().code);
  const device = useMemo(() => deviceOf(navigator.userAgent), []);
  const mobile = device !== 'desktop';
  const [detail, setDetail] = useState<ShareDetail | null>(null);
  const [loading, setLoading] = useState(!!code);
  const [selected, setSelected] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [guide, setGuide] = useState(false);

  useEffect(() => {
    if (!code) return;
    let live = true;
    setLoading(true);
    shareApi
      .detail(code)
      .then((answer) => {
        if (!live) return;
        const data = String(answer.code) === '0' ? (answer.data ?? {}) : {};
        setDetail(data);
        setSelected((data.books ?? []).map((book) => book.bookId));
        if (data.title) document.title = applyBrandName(data.title);
        setDescription(data.descrption ?? '');
      })
      .catch(() => live && setDetail({}))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [code]);

  const books = detail?.books ?? [];
  const single = books.length <= 1;
  const shareId = detail?.shareId ?? code ?? '';

  const navigate = (href: string) => {
    if (window.top && window.top !== window) window.top.location.replace(href);
    else router.push(href);
  };

  const act = async () => {
    if (device === 'android-wechat') return setGuide(true);
    if (device === 'android') return tryAppLink(desktopAppLink(shareId, selected, books.length), mobileLinks(getBrandConfig(), shareId, selected, books.length).download);
    if (device === 'ios') {
      const { universal, download } = mobileLinks(getBrandConfig(), shareId, selected, books.length);
      window.location.href = universal || download;
      return;
    }
    if (!selected.length) return navigate('/library');
    setBusy(true);
    try {
      const answer = await shareApi.addToShelf(shareId, selected);
      if (String(answer.code) !== '0') return notify(answer.message || answer.msg || t('common_operation_failed'));
      const next = afterAdd(answer.data, selected, single, useLibraryStore.getState().library);
      if (next.kind === 'library') navigate('/library');
      else if (window.top && window.top !== window) navigate(`/reader?ids=${encodeURIComponent(next.id)}&forceReload=true`);
      else openReader(router, next.id, { forceReload: 'true' });
    } catch {
      notify(t('common_operation_failed'));
    } finally {
      setBusy(false);
    }
  };

  let body: React.ReactNode;
  if (loading) body = <Spin />;
  else if (!books.length) {
    body = (
      <section className="share-landing-empty" data-testid="share-deleted">
        <Empty description={t('share_files_deleted')} />
        <Button type="primary" onClick={() => navigate('/library')} data-testid="share-read-world">
          {t('share_read_world')}
        </Button>
      </section>
    );
  } else if (single) {
    const book = books[0]!;
    body = (
      <section className="share-landing-single" data-testid="share-single">
        <ServiceImage address={book.coverUrl} className="share-landing-cover" />
        <h2>{book.title}</h2>
        <p>{book.author || t('common_unknown')}</p>
        <Button type="primary" loading={busy} disabled={!selected.length} onClick={() => void act()} data-testid="share-open-in-app">
          {t('share_open_in_app')}
        </Button>
      </section>
    );
  } else {
    const all = selected.length === books.length;
    body = (
      <section className="share-landing-list" data-testid="share-list">
        <div className="share-landing-bar">
          <Checkbox checked={all} onChange={() => setSelected(all ? [] : books.map((b) => b.bookId))} data-testid="share-select-all">
            {all ? t('library_batch_cancel_all') : t('library_batch_select_all')}
          </Checkbox>
          <span>
            <Trans i18n={i18n} i18nKey="library_batch_books_selected" values={{ count: selected.length }} components={{ bold: <strong /> }} />
          </span>
        </div>
        <ul>
          {books.map((book) => (
            <li key={book.bookId}>
              <Checkbox
                checked={selected.includes(book.bookId)}
                onChange={(e) => setSelected((list) => (e.target.checked ? [...list, book.bookId] : list.filter((id) => id !== book.bookId)))}
                data-testid="share-book"
              >
                {book.title} · {book.author || t('common_unknown')}
              </Checkbox>
            </li>
          ))}
        </ul>
        <Button type="primary" loading={busy} disabled={!selected.length} onClick={() => void act()} data-testid="share-add-to-library">
          {t('share_add_to_library')}
        </Button>
      </section>
    );
  }
  return (
    <main className="share-landing" data-testid="route-share">
      <Header mobile={mobile} />
      {body}
      {guide && (
        <div className="share-landing-guide" onClick={() => setGuide(false)} data-testid="share-wechat-guide">
          <p>{t('wechat_browser_step_one')}</p>
          <p>{t('wechat_browser_step_two')}</p>
        </div>
      )}
    </main>
  );
}

export default WithAntdProvider(LandingPage);
