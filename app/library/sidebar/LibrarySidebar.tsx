// The library's collapsible sidebar: logo, navigation, feedback, settings and the account.
import { useEffect, useRef, useState } from 'react';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import { Icon, type IconName } from '@/core/icons';
import { startRouteLoading, usePathname, useRouter } from '@/core/router';
import { useEnv } from '@/core/startup';
import { pendingSaveCount, useBookGroupStore, useVoiceStore } from '@/core/stores';
import { AppLogo } from '@/app/components/covers';
import { shelfSlot, useFeedbackBadge } from '../slots.ts';
import { readSidebarCollapsed, saveSidebarCollapsed } from './collapsed.ts';
import { UpdateButton } from './UpdateButton.tsx';

interface NavEntry {
  key: string;
  label: string;
  icon: IconName;
  badge?: number;
}

const currentKey = (path: string) => path.replace(/^\/+|\/+$/g, '');

const Count = ({ value }: { value?: number }) => (value ? <span className="library-nav-badge">{value}</span> : null);

// Collapsed, the label becomes the tooltip and the badge sits on the icon.
function Entry({ entry, active, collapsed, onClick }: { entry: NavEntry; active: boolean; collapsed: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      className="library-nav-entry"
      data-testid={`nav-${entry.key}`}
      data-active={active ? 'true' : 'false'}
      aria-current={active ? 'page' : undefined}
      aria-label={collapsed ? entry.label : undefined}
      title={collapsed ? entry.label : undefined}
      onClick={onClick}
    >
      <span className="library-nav-icon-box">
        <Icon name={entry.icon} className="library-nav-icon" />
        {collapsed ? <Count value={entry.badge} /> : null}
      </span>
      {collapsed ? null : <span className="library-nav-label">{entry.label}</span>}
      {collapsed ? null : <Count value={entry.badge} />}
    </button>
  );
}

function AccountButton({ collapsed, onSettings }: { collapsed: boolean; onSettings(): void }) {
  const { t } = useT();
  const { user, logout } = useAuth();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  const nickname = String(user?.nickname ?? '');
  const email = String((user as { email?: unknown } | null)?.email ?? '');
  const initial = nickname.slice(0, 1).toUpperCase() || '•';
  const settings = () => {
    setOpen(false);
    onSettings();
  };
  return (
    <div ref={box} className="library-account-box">
      {open ? (
        <div className="library-account-menu" role="menu">
          <button type="button" role="menuitem" className="library-account-card" onClick={settings}>
            <span className="library-avatar large">{initial}</span>
            <span>
              <b>{nickname}</b>
              <br />
              <small>{email}</small>
            </span>
          </button>
          <button type="button" role="menuitem" onClick={settings}>
            {t('nav_settings')}
          </button>
          <button type="button" role="menuitem" data-testid="nav-logout" onClick={() => void logout()}>
            {t('auth_sign_out')}
          </button>
        </div>
      ) : null}
      <button type="button" className="library-nav-entry library-account" data-testid="nav-account" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className="library-avatar" aria-hidden>
          {initial}
        </span>
        {collapsed ? null : <span className="library-nav-label">{nickname}</span>}
      </button>
    </div>
  );
}

export function LibrarySidebar() {
  const { t } = useT();
  const router = useRouter();
  const path = usePathname();
  const { domestic } = useEnv();
  const { token, isGuest } = useAuth();
  const voices = useVoiceStore((s) => s.voices);
  const feedbackBadge = useFeedbackBadge();
  const [collapsed, setCollapsed] = useState(readSidebarCollapsed);
  const current = currentKey(path);
  const signedIn = !!token && !isGuest;
  const Feedback = shelfSlot('feedbackEntry');

  const go = (key: string) => {
    if (key === current) return;
    useBookGroupStore.getState().setSelectedId('');
    startRouteLoading(`/${key}`);
    router.push(`/${key}`);
  };
  const openSettings = () => {
    if (current !== 'library/profiles') go('library/profiles');
  };
  const toggle = () => {
    saveSidebarCollapsed(!collapsed);
    setCollapsed(!collapsed);
  };

  const entries: NavEntry[] = [
    { key: 'library', label: t('nav_my_library'), icon: 'shelf' },
    ...(domestic ? [] : [{ key: 'library/libraryFindBooks', label: t('nav_find_books'), icon: 'search' } satisfies NavEntry]),
    { key: 'library/notes', label: t('reader_note_list'), icon: 'notes' },
    { key: 'library/voices', label: t('voice_my_voices'), icon: 'voice', badge: pendingSaveCount(voices) },
  ];
  const feedback = Feedback ? (
    <span className="library-feedback" data-testid="nav-feedback">
      <Feedback collapsed={collapsed} />
      <Count value={feedbackBadge} />
    </span>
  ) : null;

  return (
    <aside className="library-sidebar" data-testid="library-sidebar" data-collapsed={collapsed ? 'true' : 'false'}>
      <div className="library-sidebar-top">
        <AppLogo compact={collapsed} label={t('nav_my_library')} onAction={() => go('library')} />
        <button
          type="button"
          className="library-sidebar-toggle"
          data-testid="sidebar-toggle"
          aria-label={t(collapsed ? 'nav_expand_sidebar' : 'nav_collapse_sidebar')}
          title={t(collapsed ? 'nav_expand_sidebar' : 'nav_collapse_sidebar')}
          onClick={toggle}
        >
          <Icon name={collapsed ? 'sidebar-expand' : 'sidebar-collapse'} size={18} />
        </button>
      </div>
      <nav className="library-nav">
        {entries.map((entry) => (
          <Entry key={entry.key} entry={entry} active={current === entry.key} collapsed={collapsed} onClick={() => go(entry.key)} />
        ))}
      </nav>
      <div className="library-sidebar-bottom">
        {signedIn ? <UpdateButton collapsed={collapsed} /> : null}
        {signedIn ? null : (
          <Entry
            entry={{ key: 'setting', label: t('nav_settings'), icon: 'settings' }}
            active={current === 'library/profiles'}
            collapsed={collapsed}
            onClick={openSettings}
          />
        )}
        {feedback}
        {signedIn ? (
          <AccountButton collapsed={collapsed} onSettings={openSettings} />
        ) : (
          <button
            type="button"
            className="library-sign-in"
            data-testid="nav-sign-in"
            title={collapsed ? t('nav_sign_in_up') : undefined}
            onClick={() => router.push('/auth')}
          >
            {collapsed ? <Icon name="sign-in" size={18} /> : t('nav_sign_in_up')}
          </button>
        )}
      </div>
    </aside>
  );
}
