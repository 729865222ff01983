import { useMemo } from 'react';

// Per-user preferences in one JSON object of local storage. The signed-in
// user comes with the sign-in provider; until then everything is the default.
let currentUserId: string | null = null;

export function setLocalCacheUser(userId: string | null): void {
  currentUserId = userId;
}

function storageKey(): string {
  return currentUserId ? `userLocalCache.${currentUserId}` : 'defaultLocalCache';
}

function readAll(): Record<string, unknown> {
  const text = window.localStorage.getItem(storageKey());
  if (!text) return {};
  const value: unknown = JSON.parse(text);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export function getCache<T = unknown>(key: string): T | null {
  try {
    const value = readAll()[key];
    return value === undefined ? null : (value as T);
  } catch {
    return null;
  }
}

export function setCache(key: string, value: unknown): void {
  try {
    const all = readAll();
    all[key] = value;
    window.localStorage.setItem(storageKey(), JSON.stringify(all));
  } catch (error) {
    console.error('Set ' + key + ' local cache error:', error);
  }
}

export function removeCache(key: string): void {
  try {
    const all = readAll();
    delete all[key];
    window.localStorage.setItem(storageKey(), JSON.stringify(all));
  } catch (error) {
    console.error('Remove ' + key + ' local cache error:', error);
  }
}

export function useLocalCache() {
  return useMemo(() => ({ getCache, setCache, removeCache }), []);
}
