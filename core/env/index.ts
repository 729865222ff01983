// The page's environment: build settings, service region and device identity.
export { buildSettings, webProject, type BuildSettings } from './settings.ts';
export { httpsOrigin, serviceHostUrl } from './serviceHosts.ts';
export { regionBridge, isDomesticRegion, resetRegionForTests, type ServiceRegion } from './region.ts';
export { deviceBridge, resetDeviceForTests, type TelemetryDevice } from './device.ts';
