// The service's configuration (GET /api/configs): the raw data kept under
// `sysConfig`, and the two feature switches the pages read.
import { create } from 'zustand';
import { logger } from '@/core/logging/index.ts';
import { apiClient, type ApiEnvelope } from '@/core/net/index.ts';

export const SYS_CONFIG_KEY = 'sysConfig';

export interface ServiceConfigState {
  multiRole: unknown;
  podcast: unknown;
}

export const useServiceConfigStore = create<ServiceConfigState>(() => ({ multiRole: undefined, podcast: undefined }));

export async function loadServiceConfig(): Promise<void> {
  const reply = (await apiClient.get('/api/configs', { silent: true })) as unknown as ApiEnvelope<Record<string, unknown>>;
  const data = reply?.data;
  if (!data) return;
  try {
    localStorage.setItem(SYS_CONFIG_KEY, JSON.stringify(data));
  } catch {
    // Storage full or blocked: the stores still get the values.
  }
  useServiceConfigStore.setState({ multiRole: data.multiRole, podcast: data.podcast });
}

// Only the reply's status and the failure's code: the address may carry a
// query and the request a token, and neither belongs in the log.
function failureOf(error: unknown): { status: number | null; errorCode: string } {
  const failure = (typeof error === 'object' && error !== null ? error : {}) as {
    status?: unknown;
    code?: unknown;
    name?: unknown;
    response?: { status?: unknown };
  };
  const status = [failure.response?.status, failure.status].find((value): value is number => typeof value === 'number');
  const code = [failure.code, failure.name].find((value) => typeof value === 'string' || typeof value === 'number');
  return { status: status ?? null, errorCode: code === undefined ? 'UNKNOWN' : String(code) };
}

/** Loads the configuration again; a failure is logged, and the stored values stay. */
export async function refreshServiceConfig(): Promise<void> {
  try {
    await loadServiceConfig();
  } catch (error) {
    logger.warn('app.service_config.load_failed', failureOf(error));
  }
}
