// The page's environment: build settings, service region, device identity,
// service configuration and the React provider that hands them out.
export { buildSettings, webProject, type BuildSettings } from './settings.ts';
export { regionBridge, isDomesticRegion, resetRegionForTests, type ServiceRegion } from './region.ts';
export { deviceBridge, resetDeviceForTests, type TelemetryDevice } from './device.ts';
export { loadServiceConfig, useServiceConfigStore, SYS_CONFIG_KEY, type ServiceConfigState } from './service-config.ts';
export { EnvProvider, useEnv, type AppServiceProvider, type EnvContextValue } from './provider.tsx';
