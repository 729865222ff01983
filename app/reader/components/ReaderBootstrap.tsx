import { Alert, Button, Spin } from 'antd';
import { useEffect, useMemo } from 'react';
import { useT } from '@/core/i18n';
import { useSearchParams } from '@/core/router';
import { useSettingsStore } from '@/core/stores';
import { useReaderContentTheme, useTheme } from '@/core/theme';
import { readerEnv } from '../env.ts';
import { firstBookKey } from '../services/route.ts';
import { installViewSettingsNormalizer } from '../services/normalizer.ts';
import { useReaderBootstrapStore } from '../store/bootstrap.ts';
import { useScreenWakeLock } from '../useScreenWakeLock.ts';
import { ReaderPage } from './ReaderPage.tsx';
import { installShelfDetailHook } from '@/app/library/shelf/detailHook.ts';
import '../assistant/install.ts';
import '../conversion/install.ts';
import '../share/install.ts';

installViewSettingsNormalizer();
// A reload on the reader reaches it without the shelf page: the refresh and
// the shared-book check before Delete come with the reader too.
installShelfDetailHook();

export function ReaderBootstrap({ ids }: { ids?: string }) {
  const { t } = useT();
  const params = useSearchParams();
  const bookKey = useMemo(() => firstBookKey(ids ?? params.get('ids')), [ids, params]);
  const { status, start } = useReaderBootstrapStore();
  const settings = useSettingsStore((s) => s.settings);
  const { updateAppTheme } = useTheme();
  const { syncReaderThemeColor } = useReaderContentTheme();
  useScreenWakeLock(settings?.screenWakeLock !== false && !!settings);

  useEffect(() => {
    void start(readerEnv, bookKey);
  }, [start, bookKey]);
  useEffect(() => updateAppTheme('base-100'), [updateAppTheme]);
  const themeColour = (settings?.globalViewSettings as Record<string, unknown> | undefined)?.readerThemeColor;
  useEffect(() => {
    if (typeof themeColour === 'string') syncReaderThemeColor(themeColour);
  }, [themeColour, syncReaderThemeColor]);

  if (status === 'failed') {
    return (
      <div className="flex h-full items-center justify-center p-8" data-testid="reader-bootstrap-failed">
        <Alert
          type="error"
          showIcon
          message={t('common_operation_failed')}
          action={
            <Button size="small" onClick={() => void start(readerEnv, bookKey)}>
              {t('common_retry')}
            </Button>
          }
        />
      </div>
    );
  }
  if (status !== 'ready' || !settings?.globalReadSettings) {
    return (
      <div className="flex h-full items-center justify-center" data-testid="reader-loading">
        <Spin />
      </div>
    );
  }
  return <ReaderPage bookKey={bookKey} />;
}
