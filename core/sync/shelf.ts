// The service's shelf merged into the local books without losing queued edits.
import {
  GUEST_DATABASE,
  bookLocalId,
  cleanAuthorName,
  databaseName,
  idbRequest,
  isSampleBook,
  notifyLocalChange,
  runLocalTransaction,
  type BookGroup,
  type Checkpoint,
  type LibraryBook,
  type LocalEntity,
  type ReadingPosition,
  type StoreName,
  type SyncTask,
} from '../db/index.ts';

export interface ServerShelfBook {
  bookId?: string;
  [key: string]: unknown;
}

export const INVALID_CURSOR_MESSAGE = 'Invalid synchronization cursor';
export const MISSING_BOOK_IDENTITY_MESSAGE = 'Missing book identity';
export const REMOTE_BOOK_DELETED_MESSAGE = '云端已删除，本地仍有修改；请确认保留方式';

const SHELF_STORES: StoreName[] = ['books', 'positions', 'marks', 'groups', 'settings', 'cursors', 'tasks', 'checkpoints'];
const DOCUMENT_TYPES = new Set(['docx', 'md']);
const CONVERTING = new Set([2, 3, 5]);
// Work on files the service already dropped; it never keeps a deleted book alive.
const FILE_ONLY_OPERATIONS = new Set(['file.download', 'file.cleanup']);

type Book = LocalEntity<LibraryBook>;

/** A cursor as an arbitrary-precision integer: digit text, or a safe integer. */
export function parseSyncCursor(value: unknown): bigint {
  if (typeof value === 'string' && /^\d+$/.test(value)) return BigInt(value);
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  throw new Error(INVALID_CURSOR_MESSAGE);
}

/** The cursor as the digit text that goes into a query. */
export function cursorText(value: unknown): string {
  return parseSyncCursor(value).toString();
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

// Numbers as they are, digit strings as numbers, other texts as dates.
export function serviceTime(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string' || !value.trim()) return 0;
  if (/^\d+$/.test(value.trim())) return Number(value.trim());
  const parsed = Date.parse(value);
  return Number.isNaN(parsed) ? 0 : parsed;
}

function urlExtension(url: string): string {
  const path = url.split(/[?#]/, 1)[0] ?? '';
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
}

export function serverBookToLocal(record: ServerShelfBook, local: Partial<LibraryBook> = {}): LibraryBook {
  const type = (text(record.sourceFileType) || local.sourceFileType || local.format || '').toLowerCase();
  const status = record.status === undefined ? local.status : Number(record.status);
  const converting = CONVERTING.has(status ?? -1);
  const documentType = DOCUMENT_TYPES.has(type);
  const epubUrl = text(record.epubUrl);
  const bookFile = text(record.bookFile);
  const sourceUrl = text(record.sourceUrl);

  let format: string;
  if (documentType) {
    const converted = !converting && (epubUrl || bookFile);
    format = (converted && urlExtension(epubUrl || bookFile)) || type.toUpperCase();
  } else {
    format = type === 'pdf' ? 'PDF' : 'EPUB';
  }

  const pdfUrl = sourceUrl || (bookFile && bookFile !== epubUrl ? bookFile : '') || local.originalPdfUrl;
  let url: string | undefined;
  if (type === 'txt') url = sourceUrl || local.url;
  else if (type === 'pdf') url = pdfUrl;
  else url = epubUrl || bookFile || sourceUrl || local.url;

  const author = text(record.author).trim();
  const createdAt = serviceTime(record.createdAt);
  const cover = text(record.cover);
  const hasFile = [record.sourceFileId, record.sourceUrl, record.epubUrl, record.bookFile].some((v) => !!v);
  const groupId = record.groupId === null || record.groupId === undefined || record.groupId === '' ? null : String(record.groupId);
  const sourceFileMd5 = text(record.sourceFileMd5) || local.sourceFileMd5;

  const book: LibraryBook = {
    ...local,
    bookId: record.bookId ?? local.bookId,
    title: record.title === undefined ? local.title : String(record.title),
    author: author ? cleanAuthorName(author) : local.author || '',
    hash: (type === 'txt' && local.hash) || sourceFileMd5 || local.hash || record.bookId || '',
    format,
    needTransform: documentType && converting,
    url,
    convertedEpubUrl: epubUrl || local.convertedEpubUrl,
    sourceFileMd5,
    sourceFileType: type,
    groupId,
    pinned: !!record.pinned,
    pinTime: record.pinTime as number | undefined,
    remoteCoverImageUrl: /^https?:\/\//i.test(cover) ? cover : local.remoteCoverImageUrl,
    createdAt,
    updatedAt: serviceTime(record.updatedAt),
    uploadedAt: hasFile ? createdAt : local.uploadedAt,
    deletedAt: record.deletedAt === undefined || record.deletedAt === null ? null : serviceTime(record.deletedAt),
    synced: true,
    lastReadBookId: local.lastReadBookId || record.bookId,
  };
  if (status !== undefined) book.status = status;
  if (type === 'pdf') book.originalPdfUrl = pdfUrl;
  // The local copy is of the file before conversion.
  if (documentType && format !== type.toUpperCase() && local.url !== url) book.downloadedAt = null;
  return book;
}

function mentionsBook(value: unknown, bookId: string): boolean {
  if (Array.isArray(value)) {
    return value.some((item) => item === bookId || (!!item && typeof item === 'object' && (item as { bookId?: unknown }).bookId === bookId));
  }
  if (!value || typeof value !== 'object') return false;
  const body = value as { bookId?: unknown; bookIds?: unknown };
  return body.bookId === bookId || (Array.isArray(body.bookIds) && body.bookIds.includes(bookId));
}

// Every task that would change the book if it were sent.
export function tasksOfBook(entity: Book, tasks: readonly SyncTask[]): SyncTask[] {
  const bookId = entity.value.bookId;
  return tasks.filter((t) => {
    if (t.entity === entity.id) return true;
    if (!bookId) return false;
    const payloadBook = t.payload?.book as { bookId?: unknown } | undefined;
    return (
      t.entity === `book:${bookId}` ||
      t.payload?.bookId === bookId ||
      payloadBook?.bookId === bookId ||
      mentionsBook(t.request?.body, bookId)
    );
  });
}

export function isResurrectCandidate(entity: LocalEntity, tasks: readonly SyncTask[]): boolean {
  const book = entity.value as LibraryBook;
  const bookId = book.bookId;
  if (!entity.deleted || entity.deletionConfirmed || entity.dirty.deletedAt !== undefined) return false;
  if (!bookId || book.sourceBookId || book.localOnly || isSampleBook(book)) return false;
  return !tasks.some(
    (t) =>
      (t.operation === 'file.cleanup' && (t.entity === entity.id || t.id === `cleanup:${entity.id}`)) ||
      (t.operation === 'book.delete' &&
        (t.entity === entity.id || (Array.isArray(t.request?.body) && t.request.body.includes(bookId)))),
  );
}

const isRemoval = (record: ServerShelfBook) =>
  record.status === 0 ||
  record.status === '0' || (record.deletedAt !== undefined && record.deletedAt !== null && record.deletedAt !== '');

interface Protection {
  hashes?: unknown;
  converting?: unknown;
}

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/**
 * Applies shelf records in one transaction. `guard` runs inside the
 * transaction before anything is written (the pull's session check).
 */
export async function applyShelfBooks(
  name: string,
  books: ServerShelfBook[],
  cursor?: string,
  full = false,
  guard?: () => void,
): Promise<void> {
  if (cursor !== undefined) parseSyncCursor(cursor);
  const account = databaseName(name) !== GUEST_DATABASE;
  await runLocalTransaction(name, SHELF_STORES, 'readwrite', async (tx) => {
    const bookStore = tx.objectStore('books');
    const taskStore = tx.objectStore('tasks');
    const checkpoints = tx.objectStore('checkpoints');
    const [deferredRecord, protectionRecord] = await Promise.all([
      idbRequest(checkpoints.get('deferred')) as Promise<Checkpoint | undefined>,
      idbRequest(checkpoints.get('protection')) as Promise<Checkpoint | undefined>,
    ]);
    const work = new Map<string, ServerShelfBook>();
    for (const record of [...list(deferredRecord?.value), ...books] as ServerShelfBook[]) {
      if (!record?.bookId) throw new Error(MISSING_BOOK_IDENTITY_MESSAGE);
      work.delete(record.bookId);
      work.set(record.bookId, record);
    }
    const now = Date.now();
    const finish = (deferred: ServerShelfBook[]) => {
      checkpoints.put({ id: 'deferred', value: deferred });
      if (cursor === undefined) return;
      tx.objectStore('cursors').put({ id: 'shelf', value: cursor });
      checkpoints.put({ id: 'lastSyncedAt', value: now });
    };
    // An empty change page only moves the cursor.
    if (work.size === 0 && !full) {
      guard?.();
      finish([]);
      return;
    }

    const [stored, tasks, groups, positions] = await Promise.all([
      idbRequest(bookStore.getAll()) as Promise<Book[]>,
      idbRequest(taskStore.getAll()) as Promise<SyncTask[]>,
      idbRequest(tx.objectStore('groups').getAll()) as Promise<LocalEntity<BookGroup>[]>,
      idbRequest(tx.objectStore('positions').getAll(IDBKeyRange.bound('remote:', 'remote:\uffff'))) as Promise<
        LocalEntity<ReadingPosition>[]
      >,
    ]);
    guard?.();

    const current = new Map(stored.map((e) => [e.id, e]));
    const sourceBooks = new Map<string, Book>();
    for (const e of stored) if (!e.value.sourceBookId && e.value.bookId && !sourceBooks.has(e.value.bookId)) sourceBooks.set(e.value.bookId, e);
    if (full && account) {
      for (const e of sourceBooks.values()) {
        const bookId = e.value.bookId!;
        if (work.has(bookId) || isSampleBook(e.value)) continue;
        if (e.value.synced || isResurrectCandidate(e, tasks)) work.set(bookId, { bookId, status: 0 });
      }
    }

    const protection = (protectionRecord?.value ?? {}) as Protection;
    const protectedHashes = new Set(list(protection.hashes));
    const converting = new Set(list(protection.converting));
    const remoteGroups = new Map<string, string>();
    for (const g of groups) if (g.remoteId) remoteGroups.set(g.remoteId, g.value.groupId);
    const remotePositions = new Map(positions.map((p) => [p.id, p]));
    const deferred: ServerShelfBook[] = [];

    const putBook = (entity: Book) => {
      current.set(entity.id, entity);
      bookStore.put(entity);
    };
    const sharesFiles = (entity: Book) =>
      [...current.values()].some(
        (other) =>
          other.id !== entity.id &&
          !other.deleted &&
          ((!!entity.value.hash && other.value.hash === entity.value.hash) ||
            (!!entity.value.bookId && other.value.sourceBookId === entity.value.bookId)),
      );

    for (const [bookId, record] of work) {
      const found = sourceBooks.get(bookId);
      const local = found ? current.get(found.id) : undefined;
      const removal = isRemoval(record);
      if (local?.value.localOnly) continue;

      if (local && protectedHashes.has(local.value.hash) && (removal || !converting.has(bookId))) {
        deferred.push(record);
        continue;
      }

      if (removal) {
        if (!local) continue;
        // A local deletion agrees with the service; there is nothing to keep.
        if (!local.deleted) {
          const concerned = tasksOfBook(local, tasks);
          const kept = concerned.filter((t) => !FILE_ONLY_OPERATIONS.has(t.operation));
          if (Object.keys(local.dirty).length > 0 || kept.length > 0) {
            for (const t of kept) {
              taskStore.put({
                ...t,
                status: 'confirmation',
                payload: { ...t.payload, remoteDeleted: true, remoteBookEntityId: local.id },
                error: REMOTE_BOOK_DELETED_MESSAGE,
              });
            }
            continue;
          }
        }
        const wasDeleted = local.deleted;
        if (wasDeleted && local.deletionConfirmed) continue;
        const removed: Book = { ...local, deleted: true, deletionConfirmed: true };
        putBook(removed);
        if (!wasDeleted && !sharesFiles(removed)) {
          taskStore.put({
            id: `cleanup:${local.id}`,
            entity: local.id,
            store: 'books',
            operation: 'file.cleanup',
            payload: { book: removed.value },
            version: now,
            status: 'pending',
            attempts: 0,
            due: now,
            createdAt: now,
            fields: [],
          } satisfies SyncTask);
        }
        continue;
      }

      let resurrected = false;
      if (local?.deleted) {
        if (!full || !isResurrectCandidate(local, tasks)) continue;
        resurrected = true;
      }

      const base: Partial<LibraryBook> = local ? { ...local.value } : {};
      if (resurrected) base.downloadedAt = null;
      const value = serverBookToLocal(record, base);
      const remoteGroup = value.groupId ? remoteGroups.get(value.groupId) : undefined;
      if (remoteGroup !== undefined) value.groupId = remoteGroup;
      const dirty = local?.dirty ?? {};
      for (const field of Object.keys(dirty)) value[field] = local!.value[field];
      const id = local?.id ?? bookLocalId({ ...value, localId: undefined });
      const entity: Book = {
        id,
        ...(local?.remoteId !== undefined ? { remoteId: local.remoteId } : {}),
        value,
        dirty: { ...dirty },
        deleted: resurrected ? false : (local?.deleted ?? false),
        ...(!resurrected && local?.deletionConfirmed !== undefined ? { deletionConfirmed: local.deletionConfirmed } : {}),
      };
      putBook(entity);

      const lastReadAt = serviceTime(record.lastReadAt);
      if (record.lastReadAt === undefined || record.lastReadAt === null) continue;
      const positionId = `remote:${bookId}`;
      const position = remotePositions.get(positionId);
      if (position && (position.value.lastReadAt ?? 0) >= lastReadAt) continue;
      tx.objectStore('positions').put({
        id: positionId,
        value: { bookId, fraction: Number(record.progress) || 0, location: null, lastReadAt },
        dirty: {},
        deleted: false,
      });
    }

    finish(deferred);
  });
  notifyLocalChange(name);
}
