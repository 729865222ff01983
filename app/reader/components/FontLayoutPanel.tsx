import { useT } from '@/core/i18n';

export function FontLayoutPanel({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  return (
    <div className="p-3" data-testid="font-layout-panel" data-book={bookKey}>
      <h2 className="font-semibold">{t('reader_font_and_layout')}</h2>
    </div>
  );
}
