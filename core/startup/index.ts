export { runStartupStep } from './steps.ts';
export {
  loadServiceConfig,
  refreshServiceConfig,
  useServiceConfigStore,
  SYS_CONFIG_KEY,
  type ServiceConfigState,
} from './service-config.ts';
export { EnvProvider, useEnv, type AppServiceProvider, type EnvContextValue } from './provider.tsx';
export { startRenderer, type RendererHooks } from './renderer.tsx';
export { afterNextPaint } from './paint.ts';
export { ErrorBoundary, ErrorScreenReady, FatalErrorScreen } from './ErrorScreens.tsx';
export { DesktopFrame } from './DesktopFrame.tsx';
export { App, type AppRoutes } from './App.tsx';
export { AuthProvider, configureServiceRegion, DesktopUpdateProvider, ImportProvider, SyncProvider } from './slots.tsx';
export { onServiceRegion } from './speechRegion.ts';
export { DiagnosticsPanel } from './DiagnosticsPanel.tsx';
export { useImport, uploadAndBindBook, type ImportContextValue, type ImportOptions, type ImportService } from './import/index.ts';
