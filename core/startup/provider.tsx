// What pages take from their environment: the service region the page
// started with and, once loaded, the profile's services.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { WebAppService } from '@/core/appService/index.ts';
import { appEventBus, AppEvents } from '@/core/events/index.ts';
import type { LocalBookServiceEnv } from '@/core/stores/index.ts';
import { getVisitorId } from '@/core/utils/index.ts';
import { isDomesticRegion, type ServiceRegion } from '@/core/env/index.ts';
import { refreshServiceConfig } from './service-config.ts';

/** The stores take the same provider as their book service. */
export interface AppServiceProvider extends LocalBookServiceEnv {
  getAppService(): Promise<WebAppService>;
  getGuestAppService(): WebAppService;
}

export interface EnvContextValue {
  /** Null where no provider was handed in (pages under test). */
  envConfig: AppServiceProvider | null;
  /** The current profile's service; null until loaded. */
  appService: WebAppService | null;
  appGuestService: WebAppService | null;
  serviceRegion: ServiceRegion;
  domestic: boolean;
}

const EnvContext = createContext<EnvContextValue | null>(null);

export function EnvProvider({
  children,
  serviceRegion,
  services = null,
}: {
  children: ReactNode;
  serviceRegion: ServiceRegion;
  services?: AppServiceProvider | null;
}) {
  const [appService, setAppService] = useState<WebAppService | null>(null);
  const [appGuestService, setAppGuestService] = useState<WebAppService | null>(null);

  useEffect(() => {
    getVisitorId();
    const reload = () => void refreshServiceConfig();
    let live = true;
    // A profile switch makes the old service refuse use; the new one takes its place.
    const loadServices = () => {
      if (!services) return;
      setAppGuestService(services.getGuestAppService());
      services.getAppService().then(
        (service) => live && setAppService(service),
        (error: unknown) => console.error('app.app_service.load_failed', error),
      );
    };
    const changed = () => {
      reload();
      loadServices();
    };
    reload();
    loadServices();
    appEventBus.on(AppEvents.globalUserChange, changed);
    return () => {
      live = false;
      appEventBus.off(AppEvents.globalUserChange, changed);
    };
  }, [services]);

  const value = useMemo<EnvContextValue>(
    () => ({ envConfig: services, appService, appGuestService, serviceRegion, domestic: isDomesticRegion(serviceRegion) }),
    [services, appService, appGuestService, serviceRegion],
  );
  return <EnvContext.Provider value={value}>{children}</EnvContext.Provider>;
}

export function useEnv(): EnvContextValue {
  const value = useContext(EnvContext);
  if (!value) throw new Error('useEnv must be used within EnvProvider');
  return value;
}
