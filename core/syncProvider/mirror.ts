// Keeps the shelf pull from dropping books the import is still adding: the
// import store's protection is copied into the database it serves.
import { storeProtection, type Protection } from '@/core/stores';
import type { ImportStoreLink } from './imports.ts';

export function mirrorProtection(name: string, imports: ImportStoreLink | null): () => void {
  if (!imports) return () => {};
  let last = '';
  const copy = () => {
    const protection: Protection = imports.protection();
    const text = JSON.stringify(protection);
    if (text === last) return;
    last = text;
    storeProtection(name, protection).catch((error: unknown) => console.error('sync.protection_failed', error));
  };
  copy();
  return imports.subscribe(copy);
}
