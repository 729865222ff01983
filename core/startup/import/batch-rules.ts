// What the import's callers and the hand-over need without the runner: limits,
// the batch's shape and the error readers. Kept apart so the runner can load
// with the first import.
import { SUPPORTED_BOOK_EXTENSIONS } from '@/core/appService';
import { invoke, isDesktopHost } from '@/core/bridge';
import type { LibraryBook, ShelfBook } from '@/core/db';
import type { ImportState } from '@/core/stores';

export const MAX_BATCH_FILES = 20;
export const MAX_BOOK_BYTES = 209_715_200;
export const MD5_TIMEOUT_MS = 120_000;
export const FILE_IMPORT_TIMEOUT_MS = 180_000;
export const FINISHED_ENTRY_MS = 600;

export type ImportType = 'select' | 'drag' | 'openWith' | 'text';

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export const isSupportedBookName = (name: string): boolean => (SUPPORTED_BOOK_EXTENSIONS as readonly string[]).includes(extensionOf(name));

/** What the runner needs of the local book service. */
export interface ImportService {
  readonly databaseName: string;
  importBook(
    file: File,
    books: LibraryBook[],
    saveBook?: boolean,
    saveCover?: boolean,
    overwrite?: boolean,
    source?: { fileMd5?: string },
    groupId?: string | null,
  ): Promise<LibraryBook | null>;
  uploadBook(book: LibraryBook): Promise<{ queued: boolean; taskId: string }>;
  alignConvertedDerivedBookCovers<B extends LibraryBook>(books: readonly B[]): Promise<B[]>;
  saveLibraryBooks(books: readonly LibraryBook[]): Promise<void>;
}

export interface ImportEnv {
  service(): Promise<ImportService | null>;
  library(): ShelfBook[];
  setLibrary(books: ShelfBook[]): void;
  isGuest(): boolean;
  autoUpload(): boolean;
  selectedGroupId(): string | null;
  saveShelfBooksMetadata(books: LibraryBook[]): Promise<unknown>;
  waitForTransfer(database: string, taskId: string, onProgress?: (progress: unknown) => void): Promise<{ fileId?: string }>;
  md5(file: Blob, signal?: AbortSignal): Promise<string>;
  notify(kind: 'warning' | 'error', text: string): void;
  t(key: string, options?: Record<string, unknown>): string;
  dispatch(event: 'importFinal' | 'syncBooks'): void;
  usage(id: string, params: Record<string, unknown>): void;
  store: { getState(): ImportState };
  /** Shorter limits for tests. */
  limits?: Partial<{ md5Ms: number; fileMs: number; finishedMs: number }>;
}

/** A handed-over file is loaded when its turn comes; a picked one is itself. */
export interface NamedItem {
  name: string;
}

export interface BatchRequest<T extends NamedItem = File> {
  files: readonly T[];
  load?: (item: T) => Promise<File>;
  /** null: no group; absent: the group selected on the shelf. */
  groupId?: string | null;
  importType: ImportType;
  forceUpload?: boolean;
}

export const errorCode = (error: unknown): string | undefined => {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : undefined;
};

export const errorText = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'object' && error && 'message' in error ? String(error.message) : String(error);

const NO_SPACE_TEXT = /quota|no space|not enough (disk )?space|disk (is )?full|ENOSPC/i;

/** A write the browser or the disk refused for want of room. */
export const isNoSpaceError = (error: unknown): boolean => {
  const name = typeof error === 'object' && error !== null ? (error as { name?: unknown }).name : undefined;
  return name === 'QuotaExceededError' || NO_SPACE_TEXT.test(errorText(error));
};

/**
 * An aborted store write says nothing of its cause: the file did not fit when
 * the room left is below its size. The desktop web view's quota knows nothing
 * of the disk, so there the shell measures the data folder's disk.
 */
export async function lacksRoomFor(bytes: number, storage: StorageManager | undefined = globalThis.navigator?.storage): Promise<boolean> {
  if (isDesktopHost()) {
    try {
      const { availableBytes } = await invoke<{ availableBytes: number | null }>('get_storage_space', {});
      return typeof availableBytes === 'number' && availableBytes < bytes;
    } catch {
      return false;
    }
  }
  if (!storage?.estimate) return false;
  try {
    const { quota, usage } = await storage.estimate();
    return typeof quota === 'number' && typeof usage === 'number' && quota - usage < bytes;
  } catch {
    return false;
  }
}

export interface UploadOptions {
  onProgress?: (progress: unknown) => void;
  onFinish?: () => void;
  signal?: AbortSignal;
  waitForCompletion?: boolean;
}

