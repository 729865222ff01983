import { useEffect, useRef, type RefObject } from 'react';
import { Icon } from '@/core/icons';
import { useBrand, useT } from '@/core/i18n';
import type { UpdateController, UpdateState } from './controller.ts';
import { formatUpdateSize, isBusy, isInstalling, progressPercent } from './format.ts';
import type { UpdateInfo } from './types.ts';

interface ViewProps {
  state: UpdateState;
  controller: UpdateController;
}

const TABBABLE = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'textarea:not([disabled])',
  'select:not([disabled])',
  'a[href]',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0);
}

function useDialogFocus(open: boolean, ref: RefObject<HTMLElement | null>, canEscape: boolean, close: () => void): void {
  const escape = useRef({ canEscape, close });
  escape.current = { canEscape, close };

  // Opening may hide what had focus (the banner), so it is noted before that.
  const lastFocused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const note = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement && !ref.current?.contains(event.target)) lastFocused.current = event.target;
    };
    document.addEventListener('focusin', note);
    return () => document.removeEventListener('focusin', note);
  }, [ref]);

  useEffect(() => {
    if (!open) return;
    const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const before = focused ?? lastFocused.current;
    const root = ref.current;
    if (root) (tabbables(root)[0] ?? root).focus();

    const onKey = (event: KeyboardEvent) => {
      const dialog = ref.current;
      if (!dialog) return;
      if (event.key === 'Escape') {
        if (!escape.current.canEscape) return;
        event.preventDefault();
        escape.current.close();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = tabbables(dialog);
      event.preventDefault();
      if (items.length === 0) {
        dialog.focus();
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
      items[next]!.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (before) requestAnimationFrame(() => before.focus());
    };
  }, [open, ref]);
}

function statusText(t: (key: string) => string, state: UpdateState): string {
  return t(`desktop_update_status_${state.status}`);
}

function notesOf(t: (key: string) => string, state: UpdateState): string {
  return state.info?.notes?.trim() || t('desktop_update_no_notes');
}

function ErrorLine({ state }: { state: UpdateState }) {
  const { t } = useT();
  if (!state.error) return null;
  return (
    <p className="desktop-update-error" role="alert" data-testid="update-error" data-code={state.error.code}>
      {t('desktop_update_error')}
      {state.error.message ? <span className="desktop-update-error-detail">{state.error.message}</span> : null}
    </p>
  );
}

export function UpdateBanner({ state, controller }: ViewProps) {
  const { t } = useT();
  if (!state.info?.mandatoryBlocked) return null;
  // Hidden rather than removed, so that focus can come back to it after the dialog.
  return (
    <button
      type="button"
      className="desktop-update-banner"
      data-testid="update-banner"
      hidden={state.dialogOpen}
      onClick={controller.open}
    >
      {t('desktop_update_required_banner')}
    </button>
  );
}

export function UpdateToast({ state, controller }: ViewProps) {
  const { t } = useT();
  const shown =
    !!state.info &&
    !state.toastDismissed &&
    !state.dialogOpen &&
    (state.status === 'ready' || isInstalling(state.status));
  if (!shown) return null;
  const locked = isInstalling(state.status);
  return (
    <div className="desktop-update-toast" role="status" data-testid="update-toast">
      <h2>{t('desktop_update_available', { version: state.info!.version })}</h2>
      <p>{state.status === 'ready' ? t('desktop_update_toast_ready') : statusText(t, state)}</p>
      <p className="desktop-update-notes">{notesOf(t, state)}</p>
      <ErrorLine state={state} />
      <div className="desktop-update-actions">
        <button type="button" disabled={locked} onClick={controller.dismissToast}>
          {t('desktop_update_not_now')}
        </button>
        <button type="button" className="primary" disabled={locked} onClick={() => void controller.install()}>
          {t('desktop_update_restart_now')}
        </button>
      </div>
    </div>
  );
}

function StatusCard({ state }: { state: UpdateState }) {
  const { t } = useT();
  const done = state.status === 'ready' || state.status === 'noUpdate';
  const spinning = isBusy(state.status) || state.status === 'downloading';
  const percent = progressPercent(state.downloadedBytes, state.totalBytes);
  const known = state.totalBytes !== null && state.totalBytes > 0;
  return (
    <div className="desktop-update-card" data-testid="update-status" data-status={state.status}>
      <span className={`desktop-update-icon${spinning ? ' spinning' : ''}`} aria-hidden="true">
        {done ? <Icon name="check-circle" /> : <Icon name="sync" />}
      </span>
      <div className="desktop-update-card-body">
        <p>{statusText(t, state)}</p>
        {state.status === 'downloading' ? (
          <>
            <p className="desktop-update-percent" data-testid="update-percent">{`${percent}%`}</p>
            <div
              className={`desktop-update-bar${known ? '' : ' indeterminate'}`}
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={known ? percent : undefined}
            >
              <div style={known ? { width: `${percent}%` } : undefined} />
            </div>
            <p className="desktop-update-size" data-testid="update-size">
              {formatUpdateSize(state.downloadedBytes)}
              {known ? ` / ${formatUpdateSize(state.totalBytes!)}` : ''}
            </p>
          </>
        ) : null}
        <ErrorLine state={state} />
      </div>
    </div>
  );
}

function publicationDate(value: UpdateInfo['publishedAt']): string {
  if (value === null || value === undefined || value === '') return '';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

export function UpdateDialog({ state, controller }: ViewProps) {
  const { t } = useT();
  const brand = useBrand();
  const ref = useRef<HTMLDivElement>(null);
  const locked = isInstalling(state.status);
  const busy = isBusy(state.status);
  useDialogFocus(state.dialogOpen, ref, !locked, controller.close);
  if (!state.dialogOpen) return null;

  const { info } = state;
  const blocked = !!info?.mandatoryBlocked;
  const canCheck = ['idle', 'noUpdate', 'offline', 'failed'].includes(state.status);
  const date = publicationDate(info?.publishedAt);
  return (
    <div className="desktop-update-backdrop" data-testid="update-backdrop">
      <div
        ref={ref}
        className="desktop-update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="desktop-update-title"
        tabIndex={-1}
        data-testid="update-dialog"
      >
        <header>
          <Icon name="logo" size={32} />
          <div>
            <p className="desktop-update-about">{t('desktop_update_about')}</p>
            <h2 id="desktop-update-title">{brand.name}</h2>
            <p className="desktop-update-version">
              {`v${info?.currentVersion || state.currentVersion}`}
              <span className="desktop-update-channel">
                {t(info?.channel === 'beta' ? 'desktop_update_channel_beta' : 'desktop_update_channel_stable')}
              </span>
            </p>
          </div>
          <button type="button" className="desktop-update-close" aria-label={t('common_close')} disabled={locked} onClick={controller.close}>
            ×
          </button>
        </header>
        {info ? (
          <section className="desktop-update-release">
            <h3>{t('desktop_update_available', { version: info.version })}</h3>
            {date ? <p className="desktop-update-date">{date}</p> : null}
            <p className="desktop-update-notes">{notesOf(t, state)}</p>
            {blocked ? <p className="desktop-update-required">{t('desktop_update_required')}</p> : null}
          </section>
        ) : null}
        <StatusCard state={state} />
        <footer>
          {blocked ? null : (
            <button type="button" disabled={busy} onClick={controller.close}>
              {t('common_later')}
            </button>
          )}
          {canCheck ? (
            <button type="button" disabled={busy} onClick={() => void controller.check(true)}>
              {t('desktop_update_check')}
            </button>
          ) : null}
          {state.status === 'ready' ? (
            <button type="button" className="primary" onClick={() => void controller.install()}>
              {t('desktop_update_install')}
            </button>
          ) : null}
        </footer>
      </div>
    </div>
  );
}

export function UpdateViewSet(props: ViewProps) {
  return (
    <>
      <UpdateBanner {...props} />
      <UpdateDialog {...props} />
      <UpdateToast {...props} />
    </>
  );
}
