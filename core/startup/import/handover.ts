// What the import provider does with a batch the shell handed over.
import type { LibraryBook, ShelfBook } from '@/core/db';
import { logger } from '@/core/logging';
import { MAX_BATCH_FILES, errorCode, errorText, isSupportedBookName, type BatchRequest } from './batch-rules.ts';
import { SUPPORTED_BOOK_EXTENSIONS } from '@/core/appService';
import type { ExternalFile, ExternalFileBatch } from './external.ts';
import type { SerialTaskQueue } from './queue.ts';

export interface RememberedBook {
  book: LibraryBook;
  account: string;
  navigation: number;
}

export interface HandoverDeps {
  queue: SerialTaskQueue;
  account(): string;
  isAlive(): boolean;
  /** The account's shelf is ready and no modal dialog is open. */
  acceptsDrop(): boolean;
  isOnLibrary(): boolean;
  goToLibrary(): void;
  waitShelfReady(account: string): Promise<boolean>;
  shelfReady(): boolean;
  navigation(): number;
  read(file: ExternalFile): Promise<File>;
  release(files: readonly ExternalFile[]): Promise<void>;
  md5(file: Blob): Promise<string>;
  library(): readonly ShelfBook[];
  runBatch<T extends { name: string }>(request: BatchRequest<T>, account: string): Promise<LibraryBook[]>;
  notify(kind: 'warning' | 'error', text: string): void;
  t(key: string, options?: Record<string, unknown>): string;
  remember(book: RememberedBook): void;
}

function shelvedWithDigest(books: readonly ShelfBook[], digest: string): LibraryBook | undefined {
  return (
    books.find((b) => !b.deletedAt && b.hash === digest) ??
    books.find((b) => !b.deletedAt && !b.sourceBookId && b.sourceFileMd5 === digest)
  );
}

export function createHandoverHandler(deps: HandoverDeps): (batch: ExternalFileBatch) => Promise<void> {
  const release = (files: readonly ExternalFile[]) =>
    deps.release(files).catch((error: unknown) => logger.warn('import.release_failed', { error: errorText(error) }));

  async function take(batch: ExternalFileBatch, account: string): Promise<void> {
    if (!deps.isAlive() || deps.account() !== account) return;
    const open = batch.source === 'open';
    if (open && !deps.isOnLibrary()) deps.goToLibrary();
    // Refused on the shelf, where its warning can be seen: a batch queued at start comes before any page.
    if (!(await deps.waitShelfReady(account))) return;
    if (batch.files.length > MAX_BATCH_FILES) {
      deps.notify('warning', deps.t('library_import_file_limit'));
      return;
    }
    if (open && batch.files.length === 1) {
      const one = batch.files[0]!;
      if (!isSupportedBookName(one.name)) {
        deps.notify('warning', deps.t('library_import_unsupported', { format: SUPPORTED_BOOK_EXTENSIONS.join(deps.t('library_import_format_separator')) }));
        return;
      }
      const navigation = deps.navigation();
      let book: LibraryBook | undefined;
      try {
        const file = await deps.read(one);
        const digest = await deps.md5(file);
        book = shelvedWithDigest(deps.library(), digest);
        if (!book) [book] = await deps.runBatch({ files: [file], importType: 'openWith', groupId: null }, account);
      } catch (error) {
        logger.warn('import.open_with.failed', { error: errorText(error) });
        deps.notify(
          'warning',
          errorCode(error) === 'EXTERNAL_FILE_SIZE' ? deps.t('library_import_oversized') : `${one.name}: ${deps.t('common_operation_failed')}`,
        );
        return;
      }
      if (book && deps.account() === account && deps.navigation() === navigation && deps.shelfReady()) {
        deps.remember({ book, account, navigation });
      }
      return;
    }
    await deps.runBatch(
      open
        ? { files: batch.files, load: deps.read, importType: 'openWith', groupId: null }
        : { files: batch.files, load: deps.read, importType: 'drag' },
      account,
    );
  }

  return (batch) => {
    if (batch.source === 'drop' && !deps.acceptsDrop()) return release(batch.files);
    const account = deps.account();
    return deps.queue
      .run(async () => {
        try {
          await take(batch, account);
        } finally {
          await release(batch.files);
        }
      })
      .catch((error: unknown) => logger.warn('import.handover.failed', { error: errorText(error) }));
  };
}
