// The page's own copies of sign-in data in local storage. The shell owns the
// credentials; whatever tokens an older page left behind are removed.
import { announceProfileSwitch } from '@/core/db';
import type { LogoutReason, PendingLogout, UserRecord } from './types.ts';

const PENDING_LOGOUT_KEY = 'desktop.pendingLogout';
const USER_KEY = 'user';

const LEFTOVER_TOKEN_KEYS = ['token', 'userTokenExpire', 'refreshToken', 'refreshTokenExpire', 'legacyTokenExpire', 'guestToken', 'guestUser'];
const LEFTOVER_USER_FIELDS = ['userTokenExpire', 'refreshToken', 'refreshTokenExpire', 'guestRefreshToken', 'legacyTokenExpire'];
const CREDENTIAL_KEYS = [
  'token',
  'refreshToken',
  'userTokenExpire',
  'refreshTokenExpire',
  'legacyTokenExpire',
  USER_KEY,
  'guestToken',
  'guestUser',
  'guestRefreshToken',
  'guestTokenExpire',
  'guestRefreshTokenExpire',
];
const ACCOUNT_CACHE_KEYS = ['guestBookSynced', 'tempBooksAdded', 'demoBooksFetched'];
export const USER_TOKEN_FIELDS = [
  'token',
  'userToken',
  'accessToken',
  'refreshToken',
  'guestToken',
  'guestRefreshToken',
  'userTokenExpire',
  'refreshTokenExpire',
];

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readJson(key: string): unknown {
  const text = localStorage.getItem(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function withoutFields<T extends Record<string, unknown>>(record: T, fields: readonly string[]): T {
  const copy: Record<string, unknown> = { ...record };
  for (const field of fields) delete copy[field];
  return copy as T;
}

export function removeLeftoverTokens(): void {
  for (const key of LEFTOVER_TOKEN_KEYS) localStorage.removeItem(key);
  const user = readJson(USER_KEY);
  if (isObject(user)) localStorage.setItem(USER_KEY, JSON.stringify(withoutFields(user, LEFTOVER_USER_FIELDS)));
}

export function clearPageCredentials(accountId: string | null): void {
  for (const key of CREDENTIAL_KEYS) localStorage.removeItem(key);
  announceProfileSwitch();
  const caches = ['defaultLocalCache', ...(accountId ? [`userLocalCache.${accountId}`] : [])];
  for (const key of caches) {
    const cache = readJson(key);
    if (cache === null) continue;
    if (!isObject(cache)) {
      localStorage.removeItem(key);
      continue;
    }
    localStorage.setItem(key, JSON.stringify(withoutFields(cache, ACCOUNT_CACHE_KEYS)));
  }
}

export function readStoredUser(): UserRecord | null {
  const user = readJson(USER_KEY);
  return isObject(user) ? (user as UserRecord) : null;
}

export function storeUser(user: UserRecord | null): void {
  if (user) localStorage.setItem(USER_KEY, JSON.stringify(user));
  else localStorage.removeItem(USER_KEY);
  announceProfileSwitch();
}

const REASONS = new Set<LogoutReason>(['logout', 'sessionExpired']);

export function asPendingLogout(value: unknown): PendingLogout | null {
  if (!isObject(value) || !REASONS.has(value.reason as LogoutReason)) return null;
  const accountId = typeof value.accountId === 'string' ? value.accountId : null;
  return { ...value, accountId, reason: value.reason as LogoutReason };
}

export function readLocalPendingLogout(): PendingLogout | null {
  return asPendingLogout(readJson(PENDING_LOGOUT_KEY));
}

export function writeLocalPendingLogout(record: PendingLogout): void {
  localStorage.setItem(PENDING_LOGOUT_KEY, JSON.stringify(record));
}

export function removeLocalPendingLogout(): void {
  localStorage.removeItem(PENDING_LOGOUT_KEY);
}
