// The multi-role switch of the service configuration, as the store holds it.
import { logger } from '@/core/logging/index.ts';
import { useServiceConfigStore } from '@/core/startup/index.ts';
import { useMultiRoleConfigStore } from './store.ts';

export interface MultiRoleConfig {
  enabled: boolean;
  supportedLanguages: string[];
  wsTtsHost: string;
}

/** Speech travels only over wss: https and bare hosts become wss, ws and http are refused. */
export function secureSpeechHost(raw: unknown): string {
  const host = typeof raw === 'string' ? raw.trim() : '';
  if (!host) return '';
  if (/^wss:\/\//i.test(host)) return host;
  if (/^https:\/\//i.test(host)) return `wss://${host.slice(8)}`;
  if (/^(ws|http):\/\//i.test(host) || /^[a-z][a-z0-9+.-]*:\/\//i.test(host)) return '';
  return `wss://${host}`;
}

export function parseMultiRoleConfig(raw: unknown): MultiRoleConfig {
  if (!raw || typeof raw !== 'object') return { enabled: false, supportedLanguages: [], wsTtsHost: '' };
  const record = raw as { enabled?: unknown; supportedLanguages?: unknown; wsTtsHost?: unknown };
  const supportedLanguages = Array.isArray(record.supportedLanguages)
    ? record.supportedLanguages.filter((l): l is string => typeof l === 'string' && l.trim() !== '')
    : [];
  return { enabled: record.enabled === true, supportedLanguages, wsTtsHost: secureSpeechHost(record.wsTtsHost) };
}

export function applyServiceMultiRoleConfig(raw: unknown): void {
  const config = parseMultiRoleConfig(raw);
  const given = (raw as { wsTtsHost?: unknown } | null)?.wsTtsHost;
  if (typeof given === 'string' && given.trim() && !config.wsTtsHost) {
    logger.warn('tts.multi_role.insecure_host_dropped', { message: 'multi-role speech host is not wss' });
  }
  useMultiRoleConfigStore.getState().setConfig(config);
}

let unsubscribe: (() => void) | null = null;

/** Follows the service configuration from now on (idempotent). */
export function syncMultiRoleConfig(): void {
  if (unsubscribe) return;
  applyServiceMultiRoleConfig(useServiceConfigStore.getState().multiRole);
  unsubscribe = useServiceConfigStore.subscribe((state, previous) => {
    if (state.multiRole !== previous.multiRole) applyServiceMultiRoleConfig(state.multiRole);
  });
}
