// What reports say about the connection, and the probe behind speech
// failure reports. WebKitGTK has no `navigator.connection`.
import { buildSettings, regionBridge } from '@/core/env/index.ts';

interface ConnectionInfo {
  type?: string;
  effectiveType?: string;
  downlink?: number;
  rtt?: number;
  saveData?: boolean;
}

export interface ProbeRecord {
  pingTarget: string;
  pingTime: string;
  success: boolean;
  responseType?: string;
  status?: number;
  timedOut?: boolean;
  error?: string;
}

export interface NetworkInfo {
  vpn: boolean;
  netStatus: string;
  pingTime: ProbeRecord | null;
  region: string;
  networkDetail: ConnectionInfo & { online: boolean };
}

const PROBE_TIMEOUT_MS = 3_000;

function connection(): ConnectionInfo | undefined {
  if (typeof navigator === 'undefined') return undefined;
  const value = (navigator as { connection?: unknown }).connection;
  return typeof value === 'object' && value !== null ? (value as ConnectionInfo) : undefined;
}

function online(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

export function netInfo(): { netCarrier: string; netType: string; VPN: number } {
  const c = connection();
  return { netCarrier: '', netType: c?.type || c?.effectiveType || (online() ? 'online' : 'offline'), VPN: 0 };
}

function netStatus(c: ConnectionInfo | undefined): string {
  if (!online()) return '无网络';
  if (c?.type === 'wifi') return 'wifi';
  if (c?.type === 'cellular') return c.effectiveType || 'cellular';
  return c?.type || c?.effectiveType || 'online';
}

async function probe(target: string): Promise<ProbeRecord> {
  const url = new URL(target);
  url.searchParams.set('tts_ping', String(Date.now()));
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, PROBE_TIMEOUT_MS);
  const started = performance.now();
  const record = (fields: Partial<ProbeRecord>): ProbeRecord => ({
    pingTarget: url.host,
    pingTime: `${Math.round(performance.now() - started)}ms`,
    success: false,
    ...fields,
  });
  try {
    const response = await fetch(url, { mode: 'no-cors', cache: 'no-store', signal: controller.signal });
    // An opaque answer has status 0: it arrived, which is all a probe asks.
    const status = response.status || undefined;
    return record({
      success: status === undefined || (status >= 200 && status <= 399),
      responseType: response.type,
      ...(status !== undefined ? { status } : {}),
    });
  } catch (error) {
    return record({ ...(timedOut ? { timedOut } : {}), error: error instanceof Error ? error.message : String(error) });
  } finally {
    clearTimeout(timer);
  }
}

export async function collectNetworkInfo(): Promise<NetworkInfo> {
  const c = connection();
  const region = await regionBridge.getRegion().then((r) => r.region || 'unknown', () => 'unknown');
  const { probeTargets } = buildSettings();
  const target = region === 'CN' ? probeTargets.CN : probeTargets.GLOBAL;
  const pingTime = target ? await probe(target) : null;
  const detail: NetworkInfo['networkDetail'] = { online: online() };
  for (const key of ['type', 'effectiveType', 'downlink', 'rtt', 'saveData'] as const) {
    if (c?.[key] !== undefined) (detail as unknown as Record<string, unknown>)[key] = c[key];
  }
  const result: NetworkInfo = { vpn: c?.type === 'vpn', netStatus: netStatus(c), pingTime, region, networkDetail: detail };
  console.info('[TTS network probe] result', result, online());
  return result;
}
