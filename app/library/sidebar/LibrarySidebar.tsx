// The library's collapsible sidebar: logo, navigation, feedback, settings and the account.
import { Badge, Button, Dropdown, Tooltip } from 'antd';
import { useState, type ReactNode } from 'react';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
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
  icon: string;
  badge?: number;
}

const currentKey = (path: string) => path.replace(/^\/+|\/+$/g, '');

function Entry({ entry, active, collapsed, onClick }: { entry: NavEntry; active: boolean; collapsed: boolean; onClick(): void }) {
  const icon = (
    <Badge count={collapsed ? entry.badge : 0} size="small">
      <span className={`library-nav-icon icon-${entry.icon}`} aria-hidden />
    </Badge>
  );
  const button = (
    <button
      type="button"
      className="library-nav-entry"
      data-testid={`nav-${entry.key}`}
      data-active={active ? 'true' : 'false'}
      aria-current={active ? 'page' : undefined}
      aria-label={collapsed ? entry.label : undefined}
      onClick={onClick}
    >
      {icon}
      {collapsed ? null : <span className="library-nav-label">{entry.label}</span>}
      {!collapsed && entry.badge ? <Badge count={entry.badge} size="small" className="library-nav-badge" /> : null}
    </button>
  );
  return collapsed ? (
    <Tooltip title={entry.label} placement="right">
      {button}
    </Tooltip>
  ) : (
    button
  );
}

function AccountButton({ collapsed, onSettings }: { collapsed: boolean; onSettings(): void }) {
  const { t } = useT();
  const { user, logout } = useAuth();
  const nickname = String(user?.nickname ?? '');
  const email = String((user as { email?: unknown } | null)?.email ?? '');
  const avatar = <span className="library-avatar" aria-hidden>{nickname.slice(0, 1).toUpperCase() || '•'}</span>;
  const card: ReactNode = (
    <div className="library-account-card">
      <span className="library-avatar large">{nickname.slice(0, 1).toUpperCase() || '•'}</span>
      <span>
        <b>{nickname}</b>
        <br />
        <small>{email}</small>
      </span>
    </div>
  );
  return (
    <Dropdown
      trigger={['click']}
      menu={{
        items: [
          { key: 'card', label: card, onClick: onSettings },
          { key: 'settings', label: t('nav_settings'), onClick: onSettings },
          { key: 'logout', label: <span data-testid="nav-logout">{t('auth_sign_out')}</span>, onClick: () => void logout() },
        ],
      }}
    >
      <button type="button" className="library-nav-entry library-account" data-testid="nav-account">
        {avatar}
        {collapsed ? null : <span className="library-nav-label">{nickname}</span>}
      </button>
    </Dropdown>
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
    ...(domestic ? [] : [{ key: 'library/libraryFindBooks', label: t('nav_find_books'), icon: 'search' }]),
    { key: 'library/notes', label: t('reader_note_list'), icon: 'notes' },
    { key: 'library/voices', label: t('voice_my_voices'), icon: 'voice', badge: pendingSaveCount(voices) },
  ];
  const feedback = Feedback ? (
    <Badge count={feedbackBadge} size="small" data-testid="nav-feedback">
      <Feedback collapsed={collapsed} />
    </Badge>
  ) : null;

  return (
    <aside className="library-sidebar" data-testid="library-sidebar" data-collapsed={collapsed ? 'true' : 'false'}>
      <div className="library-sidebar-top">
        <AppLogo compact={collapsed} label={t('nav_my_library')} onAction={() => go('library')} />
        <Tooltip title={t(collapsed ? 'nav_expand_sidebar' : 'nav_collapse_sidebar')} placement="right">
          <Button
            type="text"
            size="small"
            data-testid="sidebar-toggle"
            aria-label={t(collapsed ? 'nav_expand_sidebar' : 'nav_collapse_sidebar')}
            onClick={toggle}
          >
            {collapsed ? '»' : '«'}
          </Button>
        </Tooltip>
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
          <Button type="primary" block data-testid="nav-sign-in" onClick={() => router.push('/auth')}>
            {collapsed ? '→' : t('nav_sign_in_up')}
          </Button>
        )}
      </div>
    </aside>
  );
}
