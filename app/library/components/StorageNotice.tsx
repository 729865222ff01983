import { Alert } from 'antd';
import { useEffect, useState } from 'react';
import { invoke, isDesktopHost } from '@/core/bridge';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';

interface StorageStatus {
  storageMode?: string;
  recoveryIssue?: { code?: string } | null;
}

// The shell opened the store read-only because it could not write it.
const NOTICE_KEYS: Record<string, string> = {
  DISK_FULL: 'library_storage_disk_full',
  DATA_FOLDER_READ_ONLY: 'library_storage_read_only',
};

/** Says why nothing can be saved when the shell's store opened read-only. */
export function StorageNotice() {
  const { t } = useT();
  const [key, setKey] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    invoke<StorageStatus>('initialize_storage', {})
      .then((status) => {
        const code = status?.storageMode === 'readOnly' ? status.recoveryIssue?.code : undefined;
        const notice = code ? NOTICE_KEYS[code] : undefined;
        if (!live || !notice) return;
        logger.warn('library.storage_read_only', { recoveryIssue: code });
        setKey(notice);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  if (!key) return null;
  return <Alert className="library-storage-notice" type="warning" showIcon banner message={t(key)} data-testid="storage-notice" />;
}
