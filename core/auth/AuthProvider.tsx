import { useEffect, type ComponentType, type ReactNode } from 'react';
import { retry, startAuth, useAuthStore } from './state.ts';

export const LOGOUT_SPINNER_LABEL = '正在清理本地数据';
const RETRY_LABEL = '重试';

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
  useEffect(() => {
    void startAuth(runStep);
  }, [runStep]);

  if (error !== null) {
    return (
      <Screen>
        <div role="alert" data-testid="auth-error" className="flex flex-col items-start gap-4" style={{ padding: 32 }}>
          <p>{error}</p>
          <button type="button" className="btn btn-primary btn-sm" onClick={retry}>
            {RETRY_LABEL}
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
          <span>{LOGOUT_SPINNER_LABEL}</span>
        </div>
      </Screen>
    );
  }
  return ready ? <>{children}</> : null;
}
