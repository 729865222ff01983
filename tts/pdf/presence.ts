// Whether the service holds a PDF's file, and putting it there: the file id
// decides for every user; a book without one is added to the shelf and
// uploaded first. One flow per book at a time.

export interface PresenceBook {
  bookId?: string | null;
  fileId?: string | null;
  hash: string;
  title?: string;
}

export interface PresenceDeps {
  book(bookKey: string): PresenceBook | null;
  /** Creates the book's shelf entry on the service. */
  saveMetadata(bookKey: string): Promise<void>;
  /** Uploads and binds the file; answers the book as it now stands. */
  upload(bookKey: string): Promise<PresenceBook>;
  showUploading(bookKey: string): void;
  hideUploading(bookKey: string): void;
  showUploadFailed(title: string): void;
}

export class PresenceError extends Error {
  constructor(readonly code: 'PDF_BOOK_METADATA_FAILED' | 'PDF_BOOK_UPLOAD_FAILED', cause: unknown) {
    super(code, { cause });
    this.name = 'PresenceError';
  }
}

export const fileOnService = (book: PresenceBook | null | undefined) => !!book?.fileId;

const running = new Map<string, Promise<boolean>>();

/** Answers whether the file is (now) on the service; an upload failure is shown and answers false. */
export function ensurePdfOnService(bookKey: string, deps: PresenceDeps): Promise<boolean> {
  const book = deps.book(bookKey);
  if (!book) return Promise.resolve(false);
  if (fileOnService(book)) return Promise.resolve(true);
  const current = running.get(bookKey);
  if (current) return current;
  const flow = (async () => {
    deps.showUploading(bookKey);
    try {
      try {
        await deps.saveMetadata(bookKey);
      } catch (error) {
        throw new PresenceError('PDF_BOOK_METADATA_FAILED', error);
      }
      let uploaded: PresenceBook;
      try {
        uploaded = await deps.upload(bookKey);
      } catch (error) {
        throw new PresenceError('PDF_BOOK_UPLOAD_FAILED', error);
      }
      return fileOnService(uploaded);
    } catch (error) {
      const cause = (error as { cause?: unknown }).cause ?? error;
      console.error('[PDF reading] upload failed', (error as { code?: string }).code, cause instanceof Error ? cause.message : JSON.stringify(cause));
      deps.showUploadFailed(book.title ?? '');
      return false;
    } finally {
      deps.hideUploading(bookKey);
    }
  })().finally(() => running.delete(bookKey));
  running.set(bookKey, flow);
  return flow;
}
