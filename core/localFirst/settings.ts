// User configurations and per-book customizations. Only the synced keys reach
// the service; the rest stay on this device.
import {
  applyLocalMutations,
  getAllEntities,
  getCurrentDatabase,
  isSyncedSettingKey,
  type Mutation,
} from '../db/index.ts';
import { ok, type Answer } from './answer.ts';

type Empty = Record<string, never>;

export interface ConfigEntry {
  key: string;
  [key: string]: unknown;
}

export async function listUserConfigs(key?: string): Promise<Answer<ConfigEntry[]>> {
  const entries = await getAllEntities(getCurrentDatabase(), 'settings');
  const wanted = entries
    .filter((e) => !e.deleted && typeof e.value.key === 'string' && (key === undefined || e.value.key === key))
    .map((e) => e.value as ConfigEntry);
  return ok(wanted);
}

export async function pushUserConfigs(entries: readonly ConfigEntry[]): Promise<Answer<ConfigEntry[]>> {
  const mutations: Mutation[] = entries.map((entry) =>
    isSyncedSettingKey(entry.key)
      ? {
          store: 'settings',
          id: entry.key,
          patch: { ...entry },
          operation: 'setting',
          request: { method: 'POST', path: '/api/user/config/push', body: [entry] },
        }
      : { store: 'settings', id: entry.key, patch: { ...entry } },
  );
  if (mutations.length > 0) await applyLocalMutations(getCurrentDatabase(), mutations);
  return ok([...entries]);
}

export async function saveBookCustomizations(bookId: string, params: readonly ConfigEntry[]): Promise<Answer<Empty>> {
  const mutations: Mutation[] = params.map((param) => ({
    store: 'settings',
    id: `custom:${bookId}:${param.key}`,
    patch: { ...param },
    operation: 'customization',
    request: { method: 'POST', path: '/api/bookshelves/books/customizations', body: { bookId, params: [param] } },
  }));
  if (mutations.length > 0) await applyLocalMutations(getCurrentDatabase(), mutations);
  return ok();
}

export async function listBookCustomizations(bookId: string): Promise<Answer<ConfigEntry[]>> {
  const prefix = `custom:${bookId}:`;
  const entries = await getAllEntities(getCurrentDatabase(), 'settings');
  return ok(entries.filter((e) => !e.deleted && e.id.startsWith(prefix)).map((e) => e.value as ConfigEntry));
}
