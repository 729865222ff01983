import { Suspense, useEffect, useMemo, type ComponentType, type ReactNode } from 'react';
import { IconContext } from 'react-icons';
import type { ServiceRegion } from '@/core/env';
import { EnvProvider } from './provider.tsx';
import { installLogTransport, flushDiagnosticLogs } from '@/core/logging';
import { RouteLoadingOverlay, RouteObserver, usePathname } from '@/core/router';
import { WebLogProvider } from '@/core/telemetry';
import { ThemeContextProvider, WidgetAppContainer } from '@/core/theme';
import { loadScriptOnce, useBrandHead } from './brandHead.ts';
import { DesktopFrame } from './DesktopFrame.tsx';
import { requestWindowState } from './windowState.ts';
import { appServiceProvider, AuthProvider, DesktopUpdateProvider, ImportProvider, SyncProvider } from './slots.tsx';

function iconSize(width: number): string {
  const scale = width <= 480 ? 1.25 : width <= 1024 ? 1.15 : 1;
  return `${20 * scale}px`;
}

function useLogStorage(): void {
  useEffect(() => {
    try {
      installLogTransport();
    } catch (error) {
      console.error('failed to start console log storage', error);
    }
    return () => {
      flushDiagnosticLogs().catch((error: unknown) => console.error('failed to stop console log storage', error));
    };
  }, []);
}

function Providers({ region, children }: { region: ServiceRegion; children: ReactNode }) {
  const pathname = usePathname();
  const icons = useMemo(() => ({ size: iconSize(window.innerWidth) }), []);
  return (
    <DesktopUpdateProvider>
      <EnvProvider serviceRegion={region} services={appServiceProvider}>
        <WebLogProvider pathname={pathname}>
          <AuthProvider>
            <ThemeContextProvider>
              <IconContext.Provider value={icons}>
                <SyncProvider>{children}</SyncProvider>
              </IconContext.Provider>
            </ThemeContextProvider>
          </AuthProvider>
        </WebLogProvider>
      </EnvProvider>
    </DesktopUpdateProvider>
  );
}

/** The app's pages: the view of the current route, and a way to fetch a path's code early. */
export interface AppRoutes {
  View: ComponentType;
  preload(path: string): void;
}

export function App({ region, routes }: { region: ServiceRegion; routes: AppRoutes }) {
  const path = usePathname();
  routes.preload(path);
  void requestWindowState()?.catch(() => {});
  useBrandHead(path);
  useLogStorage();
  useEffect(() => loadScriptOnce('/iconfont/iconfont.js'), []);
  return (
    <Providers region={region}>
      <Suspense>
        <WidgetAppContainer>
          <ImportProvider>
            <DesktopFrame>
              <routes.View />
            </DesktopFrame>
          </ImportProvider>
        </WidgetAppContainer>
      </Suspense>
      <Suspense>
        <RouteObserver />
        <RouteLoadingOverlay />
      </Suspense>
    </Providers>
  );
}
