// Whether the service holds a PDF's file, and putting it there: a book
// without a file id is added to the shelf and uploaded first. A guest's file
// may have been deleted on the service meanwhile, so a guest's book is asked
// about there: at opening when it has a file id, before every reading run.
// One flow per book at a time.

export interface PresenceBook {
  bookId?: string | null;
  fileId?: string | null;
  hash: string;
  title?: string;
}

export interface PresenceDeps {
  book(bookKey: string): PresenceBook | null;
  /** No account is signed in. */
  isGuest(): boolean;
  /** Asks the service whether it keeps the book's file; a failed question throws. */
  checkOnService(bookKey: string): Promise<boolean>;
  /** Creates the book's shelf entry on the service. */
  saveMetadata(bookKey: string): Promise<void>;
  /** Uploads and binds the file; answers the book as it now stands. */
  upload(bookKey: string): Promise<PresenceBook>;
  showUploading(bookKey: string): void;
  hideUploading(bookKey: string): void;
  showUploadFailed(title: string): void;
}

export class PresenceError extends Error {
  constructor(readonly code: 'PDF_BOOK_CHECK_FAILED' | 'PDF_BOOK_METADATA_FAILED' | 'PDF_BOOK_UPLOAD_FAILED', cause: unknown) {
    super(code, { cause });
    this.name = 'PresenceError';
  }
}

export const fileOnService = (book: PresenceBook | null | undefined) => !!book?.fileId;

// Guests' books whose file the service no longer keeps, until they are uploaded again.
const missing = new Set<string>();

/** Whether parse requests may be sent for the book now. */
export function knownOnService(bookKey: string, deps: PresenceDeps): boolean {
  return fileOnService(deps.book(bookKey)) && !missing.has(bookKey);
}

const logFailure = (error: unknown) => {
  const cause = (error as { cause?: unknown }).cause ?? error;
  console.error('[PDF reading] the file could not be put on the service', (error as { code?: string }).code, cause instanceof Error ? cause.message : JSON.stringify(cause));
};

async function guestFilePresent(bookKey: string, deps: PresenceDeps): Promise<boolean> {
  let present: boolean;
  try {
    present = await deps.checkOnService(bookKey);
  } catch (error) {
    throw new PresenceError('PDF_BOOK_CHECK_FAILED', error);
  }
  if (present) missing.delete(bookKey);
  else missing.add(bookKey);
  return present;
}

/** At opening: a guest's book with a file id is asked about, so that no window is requested for a deleted file. */
export async function checkPdfAtOpening(bookKey: string, deps: PresenceDeps): Promise<void> {
  if (!deps.isGuest() || !fileOnService(deps.book(bookKey))) return;
  await guestFilePresent(bookKey, deps).catch(logFailure);
}

const running = new Map<string, Promise<boolean>>();

/** Answers whether the file is (now) on the service; a failed check or upload answers false, an upload failure is shown. */
export function ensurePdfOnService(bookKey: string, deps: PresenceDeps): Promise<boolean> {
  const book = deps.book(bookKey);
  if (!book) return Promise.resolve(false);
  const guest = deps.isGuest();
  // Without a book id there is nothing to ask the service about.
  if (fileOnService(book) && (!guest || !book.bookId)) return Promise.resolve(true);
  const current = running.get(bookKey);
  if (current) return current;
  const flow = (async () => {
    if (guest && book.bookId) {
      try {
        if (await guestFilePresent(bookKey, deps)) return true;
      } catch (error) {
        logFailure(error);
        return false;
      }
    }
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
      if (!fileOnService(uploaded)) return false;
      missing.delete(bookKey);
      return true;
    } catch (error) {
      logFailure(error);
      deps.showUploadFailed(book.title ?? '');
      return false;
    } finally {
      deps.hideUploading(bookKey);
    }
  })().finally(() => running.delete(bookKey));
  running.set(bookKey, flow);
  return flow;
}
