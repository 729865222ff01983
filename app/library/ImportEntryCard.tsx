// A book still being imported, as the shelf grid shows it: waiting, a
// progress ring, or a failure with Retry.
import { useT } from '@/core/i18n';
import { useImportStore, type ImportingBook } from '@/core/stores';
import './import.css';

const RING = 2 * Math.PI * 18;

export function ImportEntryCard({ entry: shown }: { entry: ImportingBook }) {
  const { t } = useT();
  // Its progress changes without the page drawing again.
  const entry = useImportStore((s) => s.importingBooks.find((e) => e.hash === shown.hash)) ?? shown;
  const retry = () => useImportStore.getState().retryFailedBook(entry.hash);
  const remove = () => {
    const store = useImportStore.getState();
    if (store.importingBooks.length === 1) {
      store.abortController?.abort();
      store.resetImportingState();
      store.removeImportingBook(undefined, true);
      store.setImportingStatus(0);
    } else store.removeImportingBook(entry.hash, true);
  };
  return (
    <div className="import-entry-card" data-testid="import-entry-card" data-status={entry.importStatus}>
      <div className="import-entry-cover">
        {entry.importStatus === 'not_started' ? <span className="import-entry-waiting" aria-hidden /> : null}
        {entry.importStatus === 'in_progress' ? (
          <svg className="import-entry-ring" viewBox="0 0 40 40" role="progressbar" aria-valuenow={entry.importProgress}>
            <circle cx="20" cy="20" r="18" className="import-entry-ring-track" />
            <circle
              cx="20"
              cy="20"
              r="18"
              className="import-entry-ring-value"
              strokeDasharray={RING}
              strokeDashoffset={RING * (1 - entry.importProgress / 100)}
            />
          </svg>
        ) : null}
        {entry.importStatus === 'failed' ? (
          <button type="button" className="import-entry-retry" onClick={retry}>
            {t('common_retry')}
          </button>
        ) : null}
        <button type="button" className="import-entry-remove" aria-label={t('common_close')} onClick={remove}>
          ×
        </button>
      </div>
      <div className="import-entry-name" title={entry.title || entry.name}>
        {entry.title || entry.name}
      </div>
    </div>
  );
}
