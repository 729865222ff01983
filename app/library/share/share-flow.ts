// Sharing shelf books: the content check, the upload of books the service
// does not hold yet, and the share itself for the books that may be shared.
import type { LibraryBook } from '@/core/db';

export interface Answer<T> {
  code: unknown;
  data?: T;
  message?: string;
  msg?: string;
}

export interface ShareDeps {
  check(items: { bookId: string; title: string }[]): Promise<Answer<{ bookId?: string; complianceStatus?: boolean }[]>>;
  listRemote(): Promise<Answer<{ bookId?: string }[]>>;
  /** Creates the shelf entry; answers the stored entries (with their ids). */
  saveMetadata(book: LibraryBook): Promise<Answer<LibraryBook[]>>;
  uploadAndBind(book: LibraryBook): Promise<LibraryBook>;
  /** The shelf as it is now (uploads give books their ids). */
  library(): LibraryBook[];
  replaceInLibrary(book: LibraryBook): void;
  create(bookIds: string[]): Promise<Answer<{ info?: { title?: string }; url?: string }>>;
  log(event: string, detail: Record<string, unknown>): void;
}

export type CheckView =
  | { kind: 'allowed' }
  | { kind: 'partly'; restricted: LibraryBook[] }
  | { kind: 'none'; restricted: LibraryBook[] };

const isOk = (answer: Answer<unknown> | null | undefined) => String(answer?.code) === '0';

/** The content check: which books may not be shared. A failed check restricts none but asks first. */
export async function checkBooks(deps: ShareDeps, books: LibraryBook[]): Promise<CheckView> {
  let answer: Answer<{ bookId?: string; complianceStatus?: boolean }[]>;
  try {
    answer = await deps.check(books.map((book) => ({ bookId: book.bookId ?? '', title: book.title ?? '' })));
  } catch (error) {
    deps.log('share.check_failed', { error: String((error as Error)?.message ?? error) });
    return { kind: 'partly', restricted: [] };
  }
  if (!isOk(answer)) {
    deps.log('share.check_failed', { code: String(answer?.code) });
    return { kind: 'partly', restricted: [] };
  }
  const blocked = new Set((answer.data ?? []).filter((item) => item.complianceStatus === true).map((item) => item.bookId));
  const restricted = books.filter((book) => book.bookId && blocked.has(book.bookId));
  if (!restricted.length) return { kind: 'allowed' };
  return restricted.length === books.length ? { kind: 'none', restricted } : { kind: 'partly', restricted };
}

/** Uploads, in order, the books the service does not hold; stops at the first failure. */
export async function uploadMissing(deps: ShareDeps, books: LibraryBook[], onProgress: (done: number, total: number) => void): Promise<void> {
  const remote = await deps.listRemote();
  if (!isOk(remote)) throw new Error('Retry remote bookList error');
  const held = new Set((remote.data ?? []).map((book) => book.bookId).filter(Boolean));
  const missing = books.filter((book) => !book.bookId || !held.has(book.bookId));
  onProgress(0, missing.length);
  for (const [index, book] of missing.entries()) {
    try {
      const saved = await deps.saveMetadata({ bookId: book.bookId, hash: book.hash, sourceFileMd5: book.hash, title: book.title, author: book.author, groupId: book.groupId } as LibraryBook);
      const bookId = (Array.isArray(saved?.data) ? saved.data[0]?.bookId : undefined) ?? book.bookId;
      if (!bookId) throw new Error(`${book.title ?? ''} upload failed`);
      const bound = await deps.uploadAndBind({ ...book, bookId });
      deps.replaceInLibrary(bound);
    } catch (error) {
      const message = (error as Error)?.message;
      throw new Error(message || `${book.title ?? ''} upload failed`);
    }
    onProgress(index + 1, missing.length);
  }
}

/** The share's ids: each book's current shelf id, found by its hash; restricted books left out. */
export function shareIds(books: LibraryBook[], library: LibraryBook[], restricted: LibraryBook[]): string[] {
  const left = new Set(restricted.map((book) => book.hash));
  const ids: string[] = [];
  for (const book of books) {
    if (left.has(book.hash)) continue;
    const id = library.find((item) => item.hash === book.hash)?.bookId ?? book.bookId;
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

export interface ShareLink {
  title: string;
  url: string;
}

/** Uploads the allowed books the service lacks, then makes the link for them. */
export async function createShare(deps: ShareDeps, books: LibraryBook[], restricted: LibraryBook[], onProgress: (done: number, total: number) => void = () => {}): Promise<ShareLink> {
  const allowed = books.filter((book) => !restricted.some((r) => r.hash === book.hash));
  await uploadMissing(deps, allowed, onProgress);
  return createLink(deps, books, restricted);
}

export async function createLink(deps: ShareDeps, books: LibraryBook[], restricted: LibraryBook[]): Promise<ShareLink> {
  const answer = await deps.create(shareIds(books, deps.library(), restricted));
  if (!isOk(answer) || !answer.data?.url) throw new Error(answer?.message || answer?.msg || 'Share failed');
  return { title: answer.data.info?.title ?? '', url: answer.data.url };
}
