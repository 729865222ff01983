// Where a file of the service lives in the `files` store.

export const LOCAL_BOOKS_DIR = 'Quillo/Books';

/** `Books`, `Settings`, `None` (the path as it is) or any other directory. */
export type BaseDir = string;

export function resolvePath(path: string, base: BaseDir): string {
  if (base === 'Books') return `${LOCAL_BOOKS_DIR}/${path}`;
  if (base === 'None') return path;
  return `${base}/${path}`;
}
