// Identifiers from the service go into request paths only as one encoded segment.
import { SyncError } from '@/core/sync/index.ts';

export function pathId(value: unknown): string {
  const text = typeof value === 'number' ? String(value) : typeof value === 'string' ? value : '';
  if (!text || text.includes('/') || text.includes('..')) {
    throw new SyncError('Invalid identifier', { code: 'SYNC_PROTOCOL', retryable: false });
  }
  return encodeURIComponent(text);
}

/** The part after the last dot, without it; empty when there is none. */
export function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot >= 0 ? fileName.slice(dot + 1) : '';
}
