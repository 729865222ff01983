// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { renderToString } from 'react-dom/server';

const sdk = vi.hoisted(() => ({
  initializeApp: vi.fn(() => ({ name: 'app' })),
  getAnalytics: vi.fn(() => ({})),
  logEvent: vi.fn(),
  setUserId: vi.fn(),
  setUserProperties: vi.fn(),
}));
vi.mock('firebase/app', () => ({ initializeApp: sdk.initializeApp }));
vi.mock('firebase/analytics', () => ({
  getAnalytics: sdk.getAnalytics,
  logEvent: sdk.logEvent,
  setUserId: sdk.setUserId,
  setUserProperties: sdk.setUserProperties,
}));

const configure = (hosts: string) => {
  vi.stubEnv('VITE_ANALYTICS_API_KEY', 'k');
  vi.stubEnv('VITE_ANALYTICS_APP_ID', 'a');
  vi.stubEnv('VITE_ANALYTICS_PROJECT_ID', 'p');
  vi.stubEnv('VITE_WEB_LOG_HOSTS', hosts);
};

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
  Object.values(sdk).forEach((fn) => fn.mockClear());
});

describe('analytics', () => {
  it('creates nothing while its settings are unset', async () => {
    const { initAnalytics, sendWebLog } = await import('./analytics.ts');
    expect(await initAnalytics()).toBeNull();
    await sendWebLog({ id: 'webapp_library_show_page', action: 'show' });
    expect(sdk.initializeApp).not.toHaveBeenCalled();
  });

  it('on a web-log host makes the app object only and drops events before the SDK', async () => {
    configure('localhost');
    const { initAnalytics, sendWebLog, analyticsEnabled } = await import('./analytics.ts');
    expect(analyticsEnabled()).toBe(false);
    expect(await initAnalytics()).toBeNull();
    await sendWebLog({ id: 'webapp_library_show_page', action: 'show' });
    expect(sdk.initializeApp).toHaveBeenCalledTimes(1);
    expect(sdk.getAnalytics).not.toHaveBeenCalled();
    expect(sdk.logEvent).not.toHaveBeenCalled();
  });

  it('elsewhere sends events with the common fields', async () => {
    configure('other.example');
    const { sendWebLog, setAnalyticsUser } = await import('./analytics.ts');
    setAnalyticsUser(() => ({ userId: 'u1', email: 'ann@mail.example' }));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    await sendWebLog({ id: 'webapp_reader_click_listen', action: 'click' });
    expect(sdk.logEvent).toHaveBeenCalledWith(
      expect.anything(),
      'webapp_reader_click_listen',
      expect.objectContaining({ action: 'click', quilloId: 'u1', email: 'ann*mail.example', platform: 'pc', device_model: 'unknown' }),
    );
    expect(sdk.setUserProperties).toHaveBeenCalledWith(expect.anything(), { channel: 'pc', quillo_id: 'u1' });
  });

  it('useWebLog fails outside its provider', async () => {
    const { useWebLog } = await import('./web-log.tsx');
    const Probe = () => (useWebLog(), null);
    expect(() => renderToString(createElement(Probe))).toThrow('useWebLog must be used within WebLogProvider');
  });
});
