// What pages take from their environment: the service region the page
// started with and, once loaded, the profile's services.
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { appEventBus, AppEvents } from '@/core/events/index.ts';
import { getVisitorId } from '@/core/utils/index.ts';
import { isDomesticRegion, type ServiceRegion } from './region.ts';
import { loadServiceConfig } from './service-config.ts';

export interface EnvContextValue {
  /** The service provider of the local book services; built by later work. */
  envConfig: unknown;
  appService: unknown;
  appGuestService: unknown;
  serviceRegion: ServiceRegion;
  domestic: boolean;
}

const EnvContext = createContext<EnvContextValue | null>(null);

export function EnvProvider({ children, serviceRegion }: { children: ReactNode; serviceRegion: ServiceRegion }) {
  const [appService] = useState<unknown>(null);
  const [appGuestService] = useState<unknown>(null);

  useEffect(() => {
    getVisitorId();
    const reload = () => void loadServiceConfig().catch(() => {});
    reload();
    appEventBus.on(AppEvents.globalUserChange, reload);
    return () => appEventBus.off(AppEvents.globalUserChange, reload);
  }, []);

  const value = useMemo<EnvContextValue>(
    () => ({ envConfig: null, appService, appGuestService, serviceRegion, domestic: isDomesticRegion(serviceRegion) }),
    [appService, appGuestService, serviceRegion],
  );
  return <EnvContext.Provider value={value}>{children}</EnvContext.Provider>;
}

export function useEnv(): EnvContextValue {
  const value = useContext(EnvContext);
  if (!value) throw new Error('useEnv must be used within EnvProvider');
  return value;
}
