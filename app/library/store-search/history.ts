// The searches the reader made, most recent first.
import { getCache, setCache } from '@/core/theme';

export const HISTORY_KEY = 'quillo_search_history';
export const HISTORY_LIMIT = 20;

export function readHistory(): string[] {
  const value = getCache<unknown>(HISTORY_KEY);
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function withEntry(history: readonly string[], text: string): string[] {
  return [text, ...history.filter((entry) => entry !== text)].slice(0, HISTORY_LIMIT);
}

export function addHistory(text: string): string[] {
  const next = withEntry(readHistory(), text);
  setCache(HISTORY_KEY, next);
  return next;
}

export function removeHistory(text: string): string[] {
  const next = readHistory().filter((entry) => entry !== text);
  setCache(HISTORY_KEY, next);
  return next;
}

export function clearHistory(): string[] {
  setCache(HISTORY_KEY, []);
  return [];
}
