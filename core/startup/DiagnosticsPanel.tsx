import { useEffect, useState } from 'react';
import { invoke, isDesktopHost } from '@/core/bridge';
import { useT } from '@/core/i18n';
import { flushDiagnosticLogs, getLogTransportStatus } from '@/core/logging';

interface LogStatus {
  sessionId: string;
  dropped: number;
  frontendDropped: number;
  error: string | null;
  enabled: boolean;
}

const POLL_MS = 3_000;

type Outcome = 'exported' | 'incomplete' | 'failed' | null;

// The error screen's way to the logs: their state, an export and the folder.
export function DiagnosticsPanel() {
  const { t } = useT();
  const [status, setStatus] = useState<LogStatus | null>(null);
  const [unreadable, setUnreadable] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);

  useEffect(() => {
    if (!isDesktopHost()) return;
    let live = true;
    const read = () =>
      invoke<LogStatus>('get_diagnostic_log_status').then(
        (value) => {
          if (!live) return;
          setStatus(value);
          setUnreadable(false);
        },
        () => live && setUnreadable(true),
      );
    void read();
    const timer = window.setInterval(read, POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);

  if (!isDesktopHost()) return null;
  const transport = getLogTransportStatus();
  let line: string;
  if (unreadable || status?.error || transport.error) line = t('diagnostics.unavailable');
  else if (!status) line = t('diagnostics.loading');
  else line = t(status.enabled ? 'diagnostics.active' : 'diagnostics.disabled');

  const run = async (work: () => Promise<Outcome>) => {
    setBusy(true);
    setOutcome(null);
    try {
      setOutcome(await work());
    } catch {
      setOutcome('failed');
    } finally {
      setBusy(false);
    }
  };
  const exportLogs = () =>
    run(async () => {
      const flushed = await flushDiagnosticLogs().then(
        () => true,
        () => false,
      );
      const path = await invoke<string | null>('export_diagnostic_logs');
      if (path === null) return null;
      return flushed ? 'exported' : 'incomplete';
    });
  const openFolder = () =>
    run(async () => {
      await invoke('open_diagnostic_log_directory');
      return null;
    });

  return (
    <section className="diagnostics-panel" data-testid="diagnostics-panel">
      <h2>{t('diagnostics.title')}</h2>
      <p>{t('diagnostics.description')}</p>
      <p role="status">{line}</p>
      {status ? (
        <p>{t('diagnostics.dropped', { count: status.dropped + Math.max(status.frontendDropped, transport.dropped) })}</p>
      ) : null}
      <div className="diagnostics-actions">
        <button type="button" disabled={busy} onClick={exportLogs}>
          {t(busy ? 'diagnostics.working' : 'diagnostics.export')}
        </button>
        <button type="button" disabled={busy} onClick={openFolder}>
          {t('diagnostics.openDirectory')}
        </button>
      </div>
      {outcome ? <p>{t(`diagnostics.${outcome}`)}</p> : null}
    </section>
  );
}
