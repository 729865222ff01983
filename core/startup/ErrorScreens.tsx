import { Component, Suspense, useEffect, type ErrorInfo, type ReactNode } from 'react';
import { invoke, isDesktopHost } from '@/core/bridge';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { DiagnosticsPanel } from './DiagnosticsPanel.tsx';
import { afterNextPaint } from './paint.ts';
import { errorText } from './steps.ts';

// The shell keeps the window hidden until the page reports readiness, so an
// error screen reports it too (generation 0: the first screen of this load).
export function ErrorScreenReady({ children }: { children: ReactNode }) {
  useEffect(() => {
    logger.error('app.startup.error_screen_committed');
    if (!isDesktopHost()) return;
    return afterNextPaint(() => {
      invoke('desktop_ui_ready', { generation: 0 }).catch((error: unknown) =>
        console.error('desktop_ui_ready failed', error),
      );
    });
  }, []);
  return <>{children}</>;
}

function FatalErrorContent() {
  const { t } = useT();
  return (
    <ErrorScreenReady>
      <main className="fatal-error-screen" role="alert" data-testid="fatal-error-screen">
        <div className="fatal-error-brand">Folivox</div>
        <h1>{t('app_error_title')}</h1>
        <p>{t('app_error_description')}</p>
        {isDesktopHost() ? <DiagnosticsPanel /> : null}
      </main>
    </ErrorScreenReady>
  );
}

export function FatalErrorScreen() {
  return (
    <Suspense fallback={null}>
      <FatalErrorContent />
    </Suspense>
  );
}

interface BoundaryState {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  override state: BoundaryState = { failed: false };

  static getDerivedStateFromError(): BoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    logger.error('app.render.failed', { error: errorText(error), componentStack: info.componentStack ?? '' });
  }

  override render() {
    return this.state.failed ? <FatalErrorScreen /> : this.props.children;
  }
}
