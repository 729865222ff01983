// The service's envelope, answered locally, and ids made safe for request paths.
export interface Answer<T> {
  code: 0;
  data: T;
}

export const INVALID_PATH_ID_MESSAGE = 'Invalid identifier';

export function ok<T = Record<string, never>>(data?: T): Answer<T> {
  return { code: 0, data: data ?? ({} as T) };
}

/** One path segment: encoded, never a separator or a step up. */
export function pathId(id: unknown): string {
  const text = String(id ?? '');
  if (!text || text.includes('/') || text.includes('..')) throw new Error(INVALID_PATH_ID_MESSAGE);
  return encodeURIComponent(text);
}

export const localId = (): string => `local:${crypto.randomUUID()}`;
