import { Button, Result } from 'antd';
import { useT } from '@/core/i18n';

export function ErrorScreen({ message, onRetry, onBack }: { message: string; onRetry(): void; onBack(): void }) {
  const { t } = useT();
  return (
    <div className="flex h-full items-center justify-center" data-testid="reader-error">
      <Result
        status="error"
        title={message}
        extra={[
          <Button key="retry" type="primary" onClick={onRetry}>
            {t('common_retry')}
          </Button>,
          <Button key="back" onClick={onBack}>
            {t('nav_back_to_library')}
          </Button>,
        ]}
      />
    </div>
  );
}
