// The Google Drive connection: the linked account with Unlink, or Link Account.
import { Button, Modal } from 'antd';
import type { GoogleDriveLink } from '@/core/auth';
import { useT } from '@/core/i18n';

export function DriveConnection({ drive, onLink }: { drive: Pick<GoogleDriveLink, 'userInfo' | 'disconnect'>; onLink(): void }) {
  const { t } = useT();
  const linked = drive.userInfo;
  if (!linked) {
    return (
      <Button onClick={onLink} data-testid="profile-link-account">
        {t('auth_link_account')}
      </Button>
    );
  }
  const unlink = () =>
    Modal.confirm({
      title: t('profile_unlink_account'),
      content: t('library_import_gdrive_disconnect'),
      okText: t('common_confirm'),
      cancelText: t('common_cancel'),
      onOk: () => drive.disconnect(),
    });
  return (
    <>
      <span data-testid="profile-drive-account">{linked.email ?? ''}</span>
      <Button onClick={unlink} data-testid="profile-unlink">
        {t('profile_unlink')}
      </Button>
    </>
  );
}
