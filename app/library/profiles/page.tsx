// The settings page: the account (or a sign-in prompt), the general
// settings, the connections and the reader id.
import { useRef, useState } from 'react';
import { Avatar, Button, Modal, Select } from 'antd';
import { normaliseAvatarAddress, useRemoteImage } from '@/app/components/covers';
import { useAuth } from '@/core/auth';
import { regionBridge } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { useT, useUiLanguage } from '@/core/i18n';
import { goToSignIn, useRouter } from '@/core/router';
import { useEnv } from '@/core/startup';
import { useTheme, WithAntdProvider, type ThemeMode } from '@/core/theme';
import { useDesktopUpdate } from '@/core/update';
import { copyText } from '@/core/utils';
import { avatarTypeOf, emailBindStateOf, type AvatarType } from './account-rules.ts';
import { ChangePasswordDialog, LinkEmailDialog, SetPasswordDialog } from './dialogs.tsx';
import { DriveConnection } from './drive-row.tsx';
import { changeInterfaceLanguage, LANGUAGE_CHOICES } from './language.ts';
import { AvatarCropDialog, NicknameDialog } from './profile-edits.tsx';
import './profiles.css';

type Dialog = 'nickname' | 'setPassword' | 'changePassword' | 'linkEmail' | null;

const message = (msgType: 'success' | 'error' | 'info', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

function errorText(error: unknown, fallback: string): string {
  const text = typeof error === 'string' ? error : (error as { message?: unknown } | null)?.message;
  return typeof text === 'string' && text ? text : fallback;
}

function Row({ label, children, testId }: { label: string; children: React.ReactNode; testId?: string }) {
  return (
    <div className="profile-row" data-testid={testId}>
      <span className="profile-row-label">{label}</span>
      <span className="profile-row-value">{children}</span>
    </div>
  );
}

function AccountSection({ openProfiles }: { openProfiles(after?: string): Promise<void> }) {
  const { t } = useT();
  const { user, updateProfile, getUserInfo } = useAuth();
  const [dialog, setDialog] = useState<Dialog>(null);
  const [crop, setCrop] = useState<{ url: string; type: AvatarType } | null>(null);
  const [modal, holder] = Modal.useModal();
  const picker = useRef<HTMLInputElement>(null);
  const email = typeof user?.email === 'string' ? user.email : '';
  const bind = emailBindStateOf(user);
  const nickname = typeof user?.nickname === 'string' ? user.nickname : '';
  const avatarAddress = normaliseAvatarAddress(typeof user?.avatar === 'string' ? user.avatar : '');
  const avatarImage = useRemoteImage(/^https:\/\//i.test(avatarAddress) ? avatarAddress : null);
  const avatar = avatarImage.src && !avatarImage.failed ? avatarImage.src : undefined;

  const reload = () => void getUserInfo();
  const saved = (answered: Record<string, unknown> | null, sent: { nickname?: string }) => {
    if (answered) updateProfile(answered);
    else if (sent.nickname !== undefined) updateProfile({ nickname: sent.nickname });
    else reload();
  };
  const pick = (file: File | undefined) => {
    if (picker.current) picker.current.value = '';
    if (!file) return;
    const type = avatarTypeOf(file);
    if (!type) return message('error', t('profile_avatar_format_invalid'));
    setCrop({ url: URL.createObjectURL(file), type });
  };
  const closeCrop = () => {
    if (crop) URL.revokeObjectURL(crop.url);
    setCrop(null);
  };
  const confirmDelete = () =>
    modal.confirm({
      title: t('profile_delete_account'),
      content: t('profile_delete_account_confirm'),
      okButtonProps: { danger: true, 'data-testid': 'delete-account-ok' } as never,
      onOk: () => openProfiles('profile_delete_account_on_web'),
    });

  return (
    <section className="profile-section" data-testid="profile-account">
      {holder}
      <h3>{t('profile_section_account')}</h3>
      <Row label={t('profile_avatar')}>
        <button type="button" className="profile-avatar" onClick={() => picker.current?.click()} data-testid="profile-avatar">
          <Avatar size={56} src={avatar}>
            {nickname.slice(0, 1)}
          </Avatar>
        </button>
        <input ref={picker} type="file" accept="image/png,image/jpeg" hidden onChange={(e) => pick(e.target.files?.[0])} data-testid="profile-avatar-input" />
      </Row>
      <Row label={t('profile_nickname')}>
        <Button type="link" onClick={() => setDialog('nickname')} data-testid="profile-nickname">
          {nickname || '-'}
        </Button>
      </Row>
      <Row label={t('profile_email')} testId="profile-email">
        {bind === 'NOT_BIND' ? (
          <Button type="link" onClick={() => setDialog('linkEmail')} data-testid="profile-link-email">
            {t('auth_not_linked')}
          </Button>
        ) : (
          email
        )}
      </Row>
      {bind !== 'NOT_BIND' && (
        <Row label={t('profile_password')}>
          <Button type="link" onClick={() => setDialog(bind === 'BOUND' ? 'changePassword' : 'setPassword')} data-testid="profile-password">
            {bind === 'BOUND' ? t('auth_change_password') : t('auth_set_password')}
          </Button>
        </Row>
      )}
      <Row label={t('profile_delete_account')}>
        <Button danger onClick={confirmDelete} data-testid="profile-delete-account">
          {t('profile_delete_account')}
        </Button>
      </Row>
      <NicknameDialog open={dialog === 'nickname'} initial={nickname} onClose={() => setDialog(null)} onSaved={saved} />
      <AvatarCropDialog source={crop} onClose={closeCrop} onSaved={saved} />
      <SetPasswordDialog open={dialog === 'setPassword'} email={email} onClose={() => setDialog(null)} onDone={reload} />
      <ChangePasswordDialog open={dialog === 'changePassword'} email={email} onClose={() => setDialog(null)} onDone={reload} />
      <LinkEmailDialog open={dialog === 'linkEmail'} onClose={() => setDialog(null)} onDone={reload} />
    </section>
  );
}

function GeneralSection() {
  const { t } = useT();
  const language = useUiLanguage();
  const { themeMode, updateThemeMode } = useTheme();
  const update = useDesktopUpdate();
  const themes: [string, ThemeMode][] = [
    ['reader_theme_light', 'light'],
    ['reader_theme_dark', 'dark'],
    ['reader_theme_follow_system', 'auto'],
  ];
  const ready = update.status === 'ready';
  const onUpdate = () => {
    update.open();
    if (!ready) void update.check();
  };
  return (
    <section className="profile-section" data-testid="profile-general">
      <h3>{t('profile_section_general')}</h3>
      <Row label={t('profile_appearance')}>
        {themes.map(([label, mode]) => (
          <Button key={mode} type={themeMode === mode ? 'primary' : 'default'} onClick={() => updateThemeMode(mode)} data-testid={`profile-theme-${mode}`}>
            {t(label)}
          </Button>
        ))}
      </Row>
      <Row label={t('profile_language')}>
        <Select
          value={LANGUAGE_CHOICES.some((c) => c.code === language) ? language : 'en'}
          style={{ width: 200 }}
          options={LANGUAGE_CHOICES.map((c) => ({ value: c.code, label: c.label }))}
          onChange={(code: string) => void changeInterfaceLanguage(code).catch(() => message('error', t('common_operation_failed')))}
          data-testid="profile-language"
        />
      </Row>
      <Row label={t('profile_software_update')}>
        <span data-testid="profile-version">v{update.currentVersion}</span>
        <Button loading={update.status === 'checking'} onClick={onUpdate} data-testid="profile-update">
          {ready ? t('desktop_update_install') : t('desktop_update_check')}
        </Button>
      </Row>
    </section>
  );
}

function ProfilesPage() {
  const { t } = useT();
  const { token, isGuest, user, googleDrive } = useAuth();
  const { domestic } = useEnv();
  const router = useRouter();
  const signedIn = !!token && !isGuest && !!user?.userId;
  const readerId = user?.readerId === undefined || user?.readerId === null ? '' : String(user.readerId);

  // The service's web profile pages open in the system browser; deleting the
  // account happens there, and nothing local is removed here.
  const openProfiles = async (after?: string) => {
    try {
      await regionBridge.openProfiles();
      if (after) message('info', t(after));
    } catch (error) {
      message('error', errorText(error, t('common_operation_failed')));
    }
  };

  return (
    <main className="profiles-page" data-testid="route-profiles">
      <h2>{t('nav_settings')}</h2>
      {signedIn ? (
        <AccountSection openProfiles={openProfiles} />
      ) : (
        <section className="profile-section" data-testid="profile-signed-out">
          <p>{t('profile_login_prompt')}</p>
          <Button type="primary" onClick={() => goToSignIn(router)} data-testid="profile-sign-in">
            {t('nav_sign_in_up')}
          </Button>
        </section>
      )}
      <GeneralSection />
      {signedIn && !domestic && (
        <section className="profile-section" data-testid="profile-connections">
          <h3>{t('profile_connections')}</h3>
          <Row label="Google Drive">
            <DriveConnection drive={googleDrive} onLink={() => void openProfiles()} />
          </Row>
        </section>
      )}
      {readerId && (
        <button type="button" className="profile-reader-id" onClick={() => copyText(readerId, () => message('success', t('common_copied')))} data-testid="profile-reader-id">
          ID: {readerId}
        </button>
      )}
    </main>
  );
}

export default WithAntdProvider(ProfilesPage);
