import { IDBFactory } from 'fake-indexeddb';
import { afterEach, expect, test, vi } from 'vitest';
import { createFontStorage } from '../fonts/storage.ts';
import type { FontTableEntry } from '../fonts/table.ts';
import { copyLegacyFontCache, LEGACY_FONT_CACHE, setFontStorageForTests } from './fonts.ts';

const file = { url: 'https://static.test/a.ttf', format: 'truetype' as const };
const table: FontTableEntry[] = [{ family: 'A', primary: file, files: [file], builtIn: true }];

afterEach(() => {
  vi.unstubAllGlobals();
  setFontStorageForTests(null);
});

test('table fonts without a stored file are copied from the old Cache Storage copy, which is then deleted', async () => {
  setFontStorageForTests(null);
  const storage = createFontStorage(new IDBFactory());
  const deleted: string[] = [];
  vi.stubGlobal('caches', {
    has: async (name: string) => name === LEGACY_FONT_CACHE,
    open: async () => ({ match: async (url: string) => (url === file.url ? new Response(new Uint8Array(32)) : undefined) }),
    delete: async (name: string) => deleted.push(name),
  });
  await copyLegacyFontCache(table, storage);
  expect(await storage.get(file.url)).toMatchObject({ family: 'A', status: 'cached', progress: 100 });
  expect((await storage.get(file.url))?.blob?.size).toBe(32);
  expect(deleted).toEqual([LEGACY_FONT_CACHE]);
});

test('without Cache Storage the copy is skipped', async () => {
  setFontStorageForTests(null);
  const storage = createFontStorage(new IDBFactory());
  vi.stubGlobal('caches', undefined);
  await expect(copyLegacyFontCache(table, storage)).resolves.toBeUndefined();
  expect(await storage.get(file.url)).toBeUndefined();
});
