// Pure helpers of the update presentation.
import type { UpdateError, UpdateStatus } from './types.ts';

export const FALLBACK_UPDATE_MESSAGE = 'The update operation failed.';

export function normalizeUpdateError(error: unknown): UpdateError {
  const record = error && typeof error === 'object' ? (error as Record<string, unknown>) : null;
  if (record && typeof record.code === 'string' && typeof record.message === 'string') {
    return { code: record.code, message: record.message, retryable: typeof record.retryable === 'boolean' ? record.retryable : false };
  }
  const message = record && typeof record.message === 'string' && record.message ? record.message : FALLBACK_UPDATE_MESSAGE;
  return { code: 'UPDATE_FAILED', message, retryable: true };
}

const MEGABYTE = 1_048_576;

export function formatUpdateSize(bytes: number): string {
  if (bytes < MEGABYTE) return `${Math.max(0, Math.round(bytes / 1024))} KB`;
  return `${(bytes / MEGABYTE).toFixed(1)} MB`;
}

export function progressPercent(downloaded: number, total: number | null): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function isBusy(status: UpdateStatus): boolean {
  return status === 'checking' || status === 'installing' || status === 'restarting';
}

export function isInstalling(status: UpdateStatus): boolean {
  return status === 'installing' || status === 'restarting';
}
