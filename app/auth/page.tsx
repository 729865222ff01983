import { Button } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { Icon } from '@/core/icons';
import { currentWindow } from '@/core/bridge';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import { goToLibrary, useRouter, useSearchParams } from '@/core/router';
import { WithAntdProvider } from '@/core/theme';
import { buttonLabelKey, isPageBusy, messageKey, pageAction, redirectsAway, redirectTarget, startsByItself } from './rules.ts';

// The reader finishes the sign-in in the system browser; coming back to the
// window while it still waits means the browser may need opening again.
function useReturnedWhileAuthorizing(authorizing: boolean) {
  const [returned, setReturned] = useState(false);
  const left = useRef(false);
  const authorizingNow = useRef(authorizing);
  authorizingNow.current = authorizing;
  useEffect(() => {
    const onFocusChange = (focused: boolean) => {
      if (!focused) {
        left.current = true;
        return;
      }
      if (left.current && authorizingNow.current) setReturned(true);
      left.current = false;
    };
    const onFocus = () => onFocusChange(true);
    const onBlur = () => onFocusChange(false);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    const stopWindow = currentWindow.onFocusChanged(onFocusChange);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      stopWindow();
    };
  }, []);
  return [returned, () => setReturned(false)] as const;
}

export default WithAntdProvider(function AuthPage() {
  const { t } = useT();
  const router = useRouter();
  const params = useSearchParams();
  const { desktopSummary: summary, desktopBusy, startDesktopLogin, cancelDesktopLogin } = useAuth();
  const [returned, clearReturned] = useReturnedWhileAuthorizing(summary?.status === 'authorizing');
  const autoStarted = useRef(false);
  const redirected = useRef(false);
  const redirect = params.get('redirect');

  useEffect(() => {
    if (autoStarted.current || !startsByItself(summary)) return;
    autoStarted.current = true;
    void startDesktopLogin();
  }, [summary, startDesktopLogin]);

  useEffect(() => {
    if (redirected.current || !redirectsAway(summary)) return;
    redirected.current = true;
    router.replace(redirectTarget(redirect));
  }, [summary, redirect, router]);

  const action = pageAction(summary, returned);
  const busy = isPageBusy(desktopBusy, summary, returned);
  const label = buttonLabelKey(action, summary);
  const onAction = () => {
    if (action === 'start') {
      clearReturned();
      void startDesktopLogin();
    } else if (action === 'cancel') void cancelDesktopLogin();
    else if (action === 'back') goToLibrary(router);
  };

  return (
    <main className="relative flex min-h-full flex-col items-center justify-center gap-6 p-8" data-testid="auth-page">
      <button
        type="button"
        className="absolute left-4 top-4 rounded p-2 disabled:opacity-40"
        aria-label={t('nav_back_to_library')}
        disabled={busy}
        onClick={() => goToLibrary(router)}
      >
        <Icon name="back" aria-hidden="true" />
      </button>
      <h1 className="text-2xl font-semibold">{t('desktop_auth_title')}</h1>
      <p className="max-w-md text-center" data-testid="auth-message" aria-live="polite">
        {t(messageKey(summary))}
      </p>
      {label ? (
        <Button type={action === 'start' ? 'primary' : 'default'} size="large" disabled={busy} loading={busy} onClick={onAction}>
          {t(label)}
        </Button>
      ) : null}
    </main>
  );
});
