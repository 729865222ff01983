// Analytics. The SDK's app object is made only from complete build
// settings in the top-level window; its analytics instance, which would load
// a remote script, is never made on a host listed in `webLogHosts`, and
// events from such a host are dropped before the SDK.
import { buildSettings, deviceBridge, webProject } from '@/core/env/index.ts';

export interface AnalyticsEvent {
  id: string;
  action?: string;
  [extra: string]: unknown;
}

export interface AnalyticsUser {
  userId?: string | null;
  email?: string | null;
}

type Analytics = {
  logEvent(name: string, params: Record<string, unknown>): void;
  setUserId(id: string): void;
  setUserProperties(props: Record<string, unknown>): void;
};

let analytics: Promise<Analytics | null> | null = null;
let currentUser: () => AnalyticsUser | null = () => null;

export function setAnalyticsUser(provider: () => AnalyticsUser | null): void {
  currentUser = provider;
}

export function isWebLogHost(): boolean {
  if (typeof window === 'undefined') return true;
  return buildSettings().webLogHosts.includes(window.location.hostname);
}

function configured(): boolean {
  const { apiKey, appId, projectId } = buildSettings().analytics;
  return Boolean(apiKey && appId && projectId) && typeof window !== 'undefined' && window.top === window.self;
}

/** Whether analytics would be created here; nothing is loaded when false. */
export function analyticsEnabled(): boolean {
  return configured() && !isWebLogHost();
}

async function createAnalytics(): Promise<Analytics | null> {
  const settings = buildSettings().analytics;
  const { initializeApp } = await import('firebase/app');
  const app = initializeApp(settings);
  if (isWebLogHost()) return null;
  const sdk = await import('firebase/analytics');
  const instance = sdk.getAnalytics(app);
  return {
    logEvent: (name, params) => sdk.logEvent(instance, name, params),
    setUserId: (id) => sdk.setUserId(instance, id),
    setUserProperties: (props) => sdk.setUserProperties(instance, props),
  };
}

export function initAnalytics(): Promise<Analytics | null> {
  if (!configured()) return Promise.resolve(null);
  analytics ??= createAnalytics().catch((error) => {
    console.error('sendFirebaseLog failed:', error);
    return null;
  });
  return analytics;
}

export async function sendWebLog(event: AnalyticsEvent): Promise<void> {
  if (!event.id || isWebLogHost() || !analyticsEnabled()) return;
  try {
    const sdk = await initAnalytics();
    if (!sdk) return;
    const device = await deviceBridge.getDevice();
    const user = currentUser();
    const version = device.version || webProject.version;
    const { id, ...rest } = event;
    sdk.setUserId(device.deviceId);
    sdk.setUserProperties({ channel: 'pc', quillo_id: user?.userId ?? null });
    sdk.logEvent(id, {
      ...rest,
      quilloId: user?.userId ?? null,
      uuid: device.deviceId,
      platform: 'pc',
      channel: 'pc',
      email: user?.email ? user.email.replace('@', '*') : '',
      version,
      ua: `PC/${version}`,
      os_type: device.osType,
      os_version: device.osVersion,
      device_arch: device.arch,
      device_model: 'unknown',
      device_brand: 'unknown',
    });
  } catch (error) {
    console.error('sendFirebaseLog failed:', error);
  }
}

// Made at load, as the page's other services are.
void initAnalytics();
