import { useEffect, type ComponentType, type ReactNode } from 'react';
import { useT } from '@/core/i18n';
import { LOGOUT_FAILED_MESSAGE, retry, startAuth, useAuthStore } from './state.ts';

export const LOGOUT_SPINNER_LABEL = 'auth_logout_clearing';

export interface AuthProviderProps {
  children?: ReactNode;
  /** Wraps the logout and error screens so that the window is shown. */
  screenWrapper: ComponentType<{ children: ReactNode }>;
  runStep: <T>(stage: string, work: () => Promise<T>) => Promise<T>;
}

export function AuthProvider({ children, screenWrapper: Screen, runStep }: AuthProviderProps) {
  const ready = useAuthStore((state) => state.ready);
  const loggingOut = useAuthStore((state) => state.loggingOut);
  const error = useAuthStore((state) => state.error);
  const { t } = useT();
  useEffect(() => {
    void startAuth(runStep);
  }, [runStep]);

  if (error !== null) {
    return (
      <Screen>
        <div role="alert" data-testid="auth-error" className="flex flex-col items-start gap-4" style={{ padding: 32 }}>
          <p>{error === LOGOUT_FAILED_MESSAGE ? t(error) : error}</p>
          <button type="button" className="btn btn-primary btn-sm" onClick={retry}>
            {t('desktop_auth_retry')}
          </button>
        </div>
      </Screen>
    );
  }
  if (loggingOut) {
    return (
      <Screen>
        <div role="status" data-testid="auth-logout" className="flex h-full min-h-screen flex-col items-center justify-center gap-3">
          <span className="loading loading-spinner loading-lg" aria-hidden="true" />
          <span>{t(LOGOUT_SPINNER_LABEL)}</span>
        </div>
      </Screen>
    );
  }
  return ready ? <>{children}</> : null;
}
