import { useT } from '@/core/i18n';
import './covers.css';

/** Three loading dots; the text is for screen readers. */
export function Spinner({ loading = true }: { loading?: boolean }) {
  const { t } = useT();
  if (!loading) return null;
  return (
    <span className="app-spinner" role="status" data-testid="spinner">
      <i />
      <i />
      <i />
      <span className="app-visually-hidden">{t('common_loading')}</span>
    </span>
  );
}
