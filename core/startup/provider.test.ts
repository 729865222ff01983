// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { createElement } from 'react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { renderToString } from 'react-dom/server';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing/index.ts';
import { resetApiSessionForTests } from '@/core/bridge/index.ts';
import { resetRequestContextForTests } from '@/core/net/index.ts';
import { appEventBus, AppEvents } from '@/core/events/index.ts';
import { EnvProvider, SYS_CONFIG_KEY, useEnv, useServiceConfigStore, type EnvContextValue } from './index.ts';

let shell: FakeShell;
beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  resetApiSessionForTests();
  resetRequestContextForTests();
  localStorage.clear();
});
afterEach(() => shell.uninstall());

const region = { environment: 'production', region: 'CN', base: 'https://cn.example', source: 'preset', ttsEndpoints: [] };

describe('useEnv', () => {
  const Show = () => {
    const env = useEnv();
    return createElement('span', null, `${env.serviceRegion.region}:${env.domestic}:${String(env.appService)}`);
  };

  it('hands out the region inside the provider and fails outside it', () => {
    expect(renderToString(createElement(EnvProvider, { serviceRegion: region, children: createElement(Show) }))).toContain('CN:true:null');
    expect(() => renderToString(createElement(Show))).toThrow('useEnv must be used within EnvProvider');
  });

  it("hands out the profile's and the guest's services, loaded again when the user changes", async () => {
    let profile = 'p-1';
    const guest = { dbId: 'AppFileSystem' };
    const services = {
      getAppService: vi.fn(async () => ({ dbId: profile })),
      getGuestAppService: vi.fn(() => guest),
    } as unknown as NonNullable<EnvContextValue['envConfig']>;
    let seen: EnvContextValue | null = null;
    const Probe = () => ((seen = useEnv()), null);
    const root = createRoot(document.createElement('div'));
    await act(async () => root.render(createElement(EnvProvider, { serviceRegion: region, services, children: createElement(Probe) })));
    await vi.waitFor(() => expect(seen?.appService).toEqual({ dbId: 'p-1' }));
    expect(seen!.appGuestService).toBe(guest);
    expect(seen!.envConfig).toBe(services);

    profile = 'p-2';
    await act(async () => appEventBus.dispatch(AppEvents.globalUserChange, { id: 'u-2' }));
    await vi.waitFor(() => expect(seen?.appService).toEqual({ dbId: 'p-2' }));
    await act(async () => root.unmount());
  }, 60_000);
});

describe('the service configuration', () => {
  it('EnvProvider loads GET /api/configs through the authenticated fetch with the request context', async () => {
    const baseUrl = inject('fakeServiceUrl');
    shell
      .answer('get_api_session', { profileId: 'p-1', database: 'AppFileSystem', generation: 3 })
      .answer('get_webview_request_context', {
        refreshAfter: Date.now() + 60_000,
        baseUrl,
        headers: { 'x-token': 'guest-token' },
        credentialVersion: 'v1',
        account: false,
      });
    const container = document.createElement('div');
    const root = createRoot(container);
    await act(async () => root.render(createElement(EnvProvider, { serviceRegion: region, children: null })));
    // A TLS request to the fake service in this process: seconds on a busy machine.
    await vi.waitFor(() => expect(useServiceConfigStore.getState()).toMatchObject({ multiRole: { enabled: true }, podcast: false }), {
      timeout: 30_000,
    });
    expect(JSON.parse(localStorage.getItem(SYS_CONFIG_KEY)!)).toMatchObject({ multiRole: { enabled: true }, podcast: false });
    expect(shell.callsOf('get_webview_request_context').map((c) => c.payload)).toEqual([
      expect.objectContaining({ profileId: 'p-1', generation: 3, invalidate: false }),
    ]);
    await act(async () => root.unmount());
  }, 60_000);
});
