// The installation's telemetry identity, with a stable fallback when the
// shell cannot answer.
import { invoke } from '@/core/bridge/index.ts';
import { storedId } from '@/core/utils/index.ts';
import { webProject } from './settings.ts';

export interface TelemetryDevice {
  deviceId: string;
  version: string;
  osType: string;
  osVersion: string;
  arch: string;
}

const FALLBACK_KEY = 'pcTelemetryFallbackId';
let device: Promise<TelemetryDevice> | null = null;
let memoryFallbackId: string | null = null;

function fallbackId(): string {
  try {
    return storedId(FALLBACK_KEY, 'pc-');
  } catch {
    memoryFallbackId ??= `pc-${crypto.randomUUID()}`;
    return memoryFallbackId;
  }
}

export const deviceBridge = {
  async getDevice(): Promise<TelemetryDevice> {
    const pending = (device ??= invoke<TelemetryDevice>('get_telemetry_device'));
    try {
      return await pending;
    } catch {
      if (device === pending) device = null;
      return { deviceId: fallbackId(), version: webProject.version, osType: 'unknown', osVersion: 'unknown', arch: 'unknown' };
    }
  },
};

export function resetDeviceForTests(): void {
  device = null;
  memoryFallbackId = null;
}
