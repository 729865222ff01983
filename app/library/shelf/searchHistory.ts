// The shelf's recent search texts, newest first, in the per-user cache.
import { getCache, setCache } from '@/core/theme';

export const SEARCH_HISTORY_KEY = 'quillo_search_filter_history';
const LIMIT = 10;

export function readSearchHistory(): string[] {
  const stored = getCache<unknown>(SEARCH_HISTORY_KEY);
  let list: unknown = stored;
  if (typeof stored === 'string') {
    try {
      list = JSON.parse(stored);
    } catch {
      return [];
    }
  }
  return Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === 'string') : [];
}

export function addToHistory(history: readonly string[], text: string): string[] {
  return [text, ...history.filter((entry) => entry !== text)].slice(0, LIMIT);
}

export function saveSearchHistory(history: readonly string[]): void {
  setCache(SEARCH_HISTORY_KEY, JSON.stringify(history));
}
