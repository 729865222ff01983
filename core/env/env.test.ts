// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing/index.ts';
import { deviceBridge, regionBridge, resetDeviceForTests, resetRegionForTests } from './index.ts';

let shell: FakeShell;
beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  resetDeviceForTests();
  resetRegionForTests();
});
afterEach(() => shell.uninstall());

const device = { arch: 'x86_64', deviceId: 'd-1', osType: 'linux', osVersion: '6.1', version: '1.1.0' };
const region = { environment: 'production', region: 'CN', base: 'https://cn.example', source: 'preset', ttsEndpoints: [] };

describe('deviceBridge', () => {
  it('answers the same fallback id on every failure and asks again each time', async () => {
    shell.fail('get_telemetry_device', { code: 'STORAGE_INIT_FAILED' });
    const first = await deviceBridge.getDevice();
    const second = await deviceBridge.getDevice();
    expect(first).toEqual({ deviceId: expect.stringMatching(/^pc-[0-9a-f-]{36}$/), version: '1.1.0', osType: 'unknown', osVersion: 'unknown', arch: 'unknown' });
    expect(second.deviceId).toBe(first.deviceId);
    expect(shell.callsOf('get_telemetry_device')).toHaveLength(2);

    shell.answer('get_telemetry_device', device);
    expect(await deviceBridge.getDevice()).toEqual(device);
    await deviceBridge.getDevice();
    expect(shell.callsOf('get_telemetry_device')).toHaveLength(3);
  });
});

describe('regionBridge', () => {
  it('keeps the first answer for the page', async () => {
    shell.answer('get_service_region', region);
    expect(await regionBridge.getRegion()).toEqual(region);
    shell.answer('get_service_region', { ...region, region: 'GLOBAL' });
    expect((await regionBridge.getRegion()).region).toBe('CN');
    expect(shell.callsOf('get_service_region')).toHaveLength(1);
  });
});
