// Page views and user actions for analytics (dropped on hosts without it).
import { createContext, useContext, useEffect, useMemo, type ReactNode } from 'react';
import { analyticsEvents } from './analytics-events.ts';
import { sendWebLog } from './analytics.ts';

export interface WebLog {
  logAction(key: string, action?: string): void;
  logActionDynamic(event: { id: string; action?: string; [extra: string]: unknown }): void;
  logRequest(): void;
}

const WebLogContext = createContext<WebLog | null>(null);

/** `pathname` is the current route's path; every change sends a page view. */
export function WebLogProvider({ children, pathname }: { children: ReactNode; pathname: string }) {
  useEffect(() => {
    const id = analyticsEvents.route[pathname];
    if (id) void sendWebLog({ id, action: 'show' });
  }, [pathname]);

  const value = useMemo<WebLog>(
    () => ({
      logAction: (key, action = 'click') => void sendWebLog({ id: analyticsEvents.action[key] ?? '', action }),
      logActionDynamic: ({ id, action = 'click', ...extra }) =>
        void sendWebLog({ ...extra, id: analyticsEvents.action[id] ?? '', action }),
      logRequest: () => {},
    }),
    [],
  );
  return <WebLogContext.Provider value={value}>{children}</WebLogContext.Provider>;
}

export function useWebLog(): WebLog {
  const value = useContext(WebLogContext);
  if (!value) throw new Error('useWebLog must be used within WebLogProvider');
  return value;
}
