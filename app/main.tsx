import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { getApiSession } from '@/core/bridge';
import { regionBridge, type ServiceRegion } from '@/core/env';
import '@/core/i18n';
import { installLogTransport, logger } from '@/core/logging';
import { apiClientReady } from '@/core/net';
import { installLinkInterception } from '@/core/router';
import { App, configureServiceRegion, ErrorBoundary, FatalErrorScreen, startRenderer } from '@/core/startup';
import { appRoutes } from './routes.tsx';
import './index.css';

installLogTransport();
logger.info('app.startup.frontend_started');
installLinkInterception();
getApiSession().catch((error: unknown) =>
  logger.error('app.api-session.initialize.failed', { error: error instanceof Error ? error.message : String(error) }),
);

// The HTTP client is kept out of the start chunk; fetch it as soon as the page is up.
setTimeout(() => void apiClientReady().catch(() => {}), 0);

const container = document.getElementById('root');
if (!container) throw new Error('Application root element is missing.');
const root = createRoot(container);

void startRenderer<ServiceRegion>({
  getRegion: () => regionBridge.getRegion(),
  configureRegion: configureServiceRegion,
  renderApp: (region) =>
    root.render(
      <StrictMode>
        <ErrorBoundary>
          <App region={region} routes={appRoutes} />
        </ErrorBoundary>
      </StrictMode>,
    ),
  renderFailure: () =>
    root.render(
      <StrictMode>
        <FatalErrorScreen />
      </StrictMode>,
    ),
});
