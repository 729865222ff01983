// The reader's choice of stores: cached per user, loaded from the service,
// saved one save at a time.
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { isReportedError } from '@/core/net';
import { getCache, setCache } from '@/core/theme';
import type { BookStore } from './types.ts';

export const STORES_CACHE_KEY = 'quillo-book-stores';
export const DEFAULT_RESULT_SIZE = 10;
export const DEFAULT_STORES: BookStore[] = [{ id: 'gutenberg', name: 'Gutenberg' }];

export interface CachedStores {
  bookStores: BookStore[];
  usersStores: BookStore[];
  storeResultSize: number;
}

export function readCachedStores(): CachedStores {
  const cached = getCache<Partial<CachedStores>>(STORES_CACHE_KEY);
  return {
    bookStores: Array.isArray(cached?.bookStores) && cached.bookStores.length ? cached.bookStores : DEFAULT_STORES,
    usersStores: Array.isArray(cached?.usersStores) && cached.usersStores.length ? cached.usersStores : DEFAULT_STORES,
    storeResultSize: typeof cached?.storeResultSize === 'number' ? cached.storeResultSize : DEFAULT_RESULT_SIZE,
  };
}

export function writeCachedStores(value: CachedStores): void {
  setCache(STORES_CACHE_KEY, value);
}

/** A typed size: rounded and kept within 1..100; anything else is 10. */
export function clampResultSize(value: unknown): number {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(number)) return DEFAULT_RESULT_SIZE;
  return Math.min(100, Math.max(1, Math.round(number)));
}

/** The settings' first ticks: the reader's stores, or else those named "Open Library". */
export function preselectedStores(all: readonly BookStore[], chosen: readonly BookStore[]): string[] {
  const known = new Set(all.map((s) => s.id));
  const mine = chosen.map((s) => s.id).filter((id) => known.has(id));
  if (mine.length) return mine;
  return all.filter((s) => s.name === 'Open Library').map((s) => s.id);
}

export interface SaveDeps {
  post(stores: string[], size: number): Promise<{ code?: unknown } | unknown>;
  fail(message: string): void;
}

let saving = false;
let operations = 0;

/** Saves the choice; false while another save runs, on a refusal or a failure. */
export async function saveStoreChoice(ids: string[], sizeInput: unknown, deps: SaveDeps): Promise<{ ok: boolean; size: number }> {
  const size = clampResultSize(sizeInput);
  if (saving || ids.length === 0) return { ok: false, size };
  saving = true;
  const operationId = `stores-${Date.now()}-${++operations}`;
  logger.info('search.stores.save_started', { operationId, storeCount: ids.length, size });
  try {
    const answer = (await deps.post(ids, size)) as { code?: unknown } | undefined;
    const code = String(answer?.code ?? 0);
    if (code !== '0') throw Object.assign(new Error('refused'), { code });
    logger.info('search.stores.save_succeeded', { operationId });
    return { ok: true, size };
  } catch (error) {
    const code = (error as { code?: unknown } | null)?.code;
    logger.warn('search.stores.save_failed', { operationId, errorCode: code !== undefined && code !== null && code !== '' ? String(code) : 'SAVE_FAILED' });
    if (!isReportedError(error)) deps.fail(translate('common_operation_failed'));
    return { ok: false, size };
  } finally {
    saving = false;
  }
}
