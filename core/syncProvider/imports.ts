// The import store of the shelf pages, reached through a registration so that
// the provider does not depend on the pages that own it.
import type { Protection } from '@/core/stores';

export interface ImportKey {
  bookId?: string;
  hash?: string;
}

export interface ImportProgressPatch {
  bookId?: string;
  title?: string;
  author?: string;
  format?: string;
  sourceFileType?: string;
  needTransform?: boolean;
  status?: number;
  importStatus: 'failed' | 'in_progress';
  importProgress: number;
}

export interface ImportStoreLink {
  /** Books whose service record the import still waits for. */
  waiting(): ImportKey[];
  updateProgress(key: ImportKey, patch: ImportProgressPatch): void;
  stopWaiting(key: ImportKey): void;
  removeFromImport(key: ImportKey): void;
  /** What the shelf pull must hold back while the import runs. */
  protection(): Protection;
  subscribe(listener: () => void): () => void;
}

let link: ImportStoreLink | null = null;

export function registerImportStore(next: ImportStoreLink | null): () => void {
  link = next;
  return () => {
    if (link === next) link = null;
  };
}

export function importStore(): ImportStoreLink | null {
  return link;
}
