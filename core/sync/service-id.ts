// Ids from the service that go into a request path.
import { SyncError } from './types.ts';

export function encodePathId(id: string): string {
  if (id.includes('/') || id.includes('..')) {
    throw new SyncError('Invalid service id', { code: 'SYNC_PROTOCOL', retryable: false });
  }
  return encodeURIComponent(id);
}

export function asRecord(value: unknown): Record<string, unknown> | undefined {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
}

/** The items of a list reply, whether bare or wrapped. */
export function listOf(data: unknown): Record<string, unknown>[] {
  const wrapped = asRecord(data);
  const list = Array.isArray(data) ? data : [wrapped?.list, wrapped?.records, wrapped?.books].find(Array.isArray);
  return (list ?? []).map(asRecord).filter((item): item is Record<string, unknown> => item !== undefined);
}
