// The service's configuration (GET /api/configs): the raw data kept under
// `sysConfig`, and the two feature switches the pages read.
import { create } from 'zustand';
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
