// The import's progress panel of the shelf pages: open while a batch runs
// and until its result is dismissed.
import { useState } from 'react';
import { Trans } from 'react-i18next';
import { i18n, useT } from '@/core/i18n';
import { useImportStore } from '@/core/stores';
import './import.css';

export function cancelImport(): void {
  const store = useImportStore.getState();
  store.abortController?.abort();
  store.resetImportingState();
  store.removeImportingBook(undefined, true);
  if (useImportStore.getState().importingStatus !== 2) store.setImportingStatus(0);
}

export function dismissImportResult(): void {
  const store = useImportStore.getState();
  store.resetImportingState();
  store.removeImportingBook();
  store.setImportingStatus(0);
}

export function ImportProgressPanel() {
  const { t } = useT();
  const status = useImportStore((s) => s.importingStatus);
  const current = useImportStore((s) => s.currentImportIndex);
  const all = useImportStore((s) => s.allImportingCount);
  const success = useImportStore((s) => s.importingSuccess);
  const fail = useImportStore((s) => s.importingFail);
  const failures = useImportStore((s) => s.importingFailures);
  const [confirming, setConfirming] = useState(false);
  const failed = failures.length > 0;
  if (status === 0) return null;
  const bold = { bold: <b /> };
  const close = () => (status === 2 ? dismissImportResult() : setConfirming(true));
  return (
    <div className="import-progress-panel" data-testid="import-progress-panel" role="status">
      {status === 1 ? <span className="import-progress-spinner" aria-hidden /> : null}
      <span className="import-progress-text" data-testid="import-progress-text">
        {status === 1 ? (
          <Trans i18n={i18n} i18nKey="library_import_progress_files" values={{ current, all }} components={bold} />
        ) : (
          <Trans i18n={i18n} i18nKey="library_import_completed" values={{ success, fail }} components={bold} />
        )}
      </span>
      {status === 2 && failed ? (
        <ul className="import-progress-failures" data-testid="import-failures">
          {failures.map((failure, at) => (
            <li key={at}>
              <span className="import-progress-failure-name">{failure.name}</span>: {failure.reason}
            </li>
          ))}
        </ul>
      ) : null}
      <button type="button" className="import-progress-close" aria-label={t('common_close')} onClick={close}>
        ×
      </button>
      {confirming && status === 1 ? (
        <div className="import-cancel-mask">
          <div className="import-cancel-dialog" role="dialog" aria-modal="true" aria-labelledby="import-cancel-title">
            <div id="import-cancel-title" className="import-cancel-title">
              {t('library_import_cancel_confirm')}
            </div>
            <div className="import-cancel-warning">{t('library_import_cancel_warning')}</div>
            <div className="import-cancel-buttons">
              <button type="button" onClick={() => setConfirming(false)}>
                {t('library_import_continue')}
              </button>
              <button
                type="button"
                className="import-cancel-confirm"
                onClick={() => {
                  setConfirming(false);
                  cancelImport();
                }}
              >
                {t('library_import_cancel_btn')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
