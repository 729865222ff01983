import { createContext, lazy, Suspense, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { getAppVersion, runShutdownTasks } from '@/core/bridge';
import { resolvedLanguage } from '@/core/i18n';
import { updateClient } from './client.ts';
import { createUpdateController, type UpdateController, type UpdateState } from './controller.ts';
import './update.css';

export interface DesktopUpdateValue
  extends Pick<UpdateState, 'status' | 'info' | 'currentVersion' | 'downloadedBytes' | 'totalBytes' | 'error'> {
  open(): void;
  check(): Promise<void>;
  install(): Promise<void>;
}

const UpdateContext = createContext<{ controller: UpdateController; state: UpdateState } | null>(null);

export const OUTSIDE_PROVIDER_MESSAGE = 'useDesktopUpdate must be used within DesktopUpdateProvider';

// Most starts have nothing to show: the views load when there is.
const UpdateViewSet = lazy(() => import('./UpdateViews.tsx').then((views) => ({ default: views.UpdateViewSet })));

function defaultController(): UpdateController {
  return createUpdateController({
    client: updateClient,
    runShutdownTasks,
    appVersion: getAppVersion,
    language: resolvedLanguage,
  });
}

export function DesktopUpdateProvider({ children, controller: given }: { children?: ReactNode; controller?: UpdateController }) {
  const [controller] = useState(() => given ?? defaultController());
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  useEffect(() => controller.start(), [controller]);
  return (
    <UpdateContext.Provider value={{ controller, state }}>
      {children}
      {(state.info || state.dialogOpen) && (
        <Suspense fallback={null}>
          <UpdateViewSet state={state} controller={controller} />
        </Suspense>
      )}
    </UpdateContext.Provider>
  );
}

export function useDesktopUpdate(): DesktopUpdateValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error(OUTSIDE_PROVIDER_MESSAGE);
  const { controller, state } = value;
  return {
    status: state.status,
    info: state.info,
    currentVersion: state.currentVersion,
    downloadedBytes: state.downloadedBytes,
    totalBytes: state.totalBytes,
    error: state.error,
    open: controller.open,
    check: () => controller.check(true),
    install: controller.install,
  };
}
