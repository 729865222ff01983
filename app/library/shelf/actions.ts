// The shelf's actions on books and groups. Each one changes the stores only
// after the local book service or the service operation has answered.
import { isSampleBook, type ShelfBook } from '@/core/db';
import { bookFamily } from '@/core/books';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { createBookGroup, deleteBookGroups, pinBookGroups, pinShelfBooks, renameBookGroup } from '@/core/localFirst';
import { logger } from '@/core/logging';
import { apiClient } from '@/core/net';
import { useLibraryStore, type ShelfGroup } from '@/core/stores';
import { normalizeError, reportBusinessException } from '@/core/telemetry';
import type { WebAppService } from '@/core/appService';
import { downloadBookWithFallback } from './bookDetail.ts';
import { clearConversionMarkers } from './conversionMarkers.ts';
import { isGroupItem, type ShelfItem } from './items.ts';
import { updateOpenReaders } from './openReaders.ts';
import { pinTimes, shortTitle } from './names.ts';

export type ShelfService = Pick<WebAppService, 'renameBook' | 'deleteBooksInBatch' | 'downloadBook' | 'setBookGroup'>;

export interface ShelfActionDeps {
  getAppService(): Promise<ShelfService>;
  isGuest(): boolean;
}

type MessageType = 'success' | 'error' | 'warning';
export const showMessage = (msgType: MessageType, content: string) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

const failed = () => showMessage('error', translate('common_operation_failed'));
const isOk = (answer: { code?: unknown } | undefined) => String(answer?.code ?? 0) === '0';
const push = () => void appEventBus.dispatch(AppEvents.libraryPush, {});
const pull = () => void appEventBus.dispatch(AppEvents.libraryPull, {});

function sameBook(a: ShelfBook, b: ShelfBook): boolean {
  return b.bookId ? a.bookId === b.bookId : a.hash === b.hash;
}

/** Pins or unpins items in the given order; the first gets the largest time. */
export async function setPinned(items: readonly ShelfItem[], pinned: boolean, now = Date.now()): Promise<boolean> {
  const list = items.filter((item) => isGroupItem(item) || !isSampleBook(item as ShelfBook));
  if (list.length === 0) return false;
  const times = pinTimes(list.length, pinned, now);
  const groups = list.flatMap((item, i) => (isGroupItem(item) ? [{ groupId: item.groupId, pinned, pinTime: times[i]! }] : []));
  const books = list.flatMap((item, i) =>
    !isGroupItem(item) && (item as ShelfBook).bookId ? [{ bookId: (item as ShelfBook).bookId!, pinned, pinTime: times[i]! }] : [],
  );
  try {
    const [g, b] = await Promise.all([groups.length ? pinBookGroups(groups) : undefined, books.length ? pinShelfBooks(books) : undefined]);
    if (!isOk(g) || !isOk(b)) {
      failed();
      return false;
    }
  } catch (error) {
    logger.error('library.pin_failed', { error: error instanceof Error ? error.message : String(error) });
    failed();
    return false;
  }
  const timeOf = new Map<ShelfItem, number>(list.map((item, i) => [item, times[i]!]));
  const mark = <T extends { pinned?: boolean; pinTime?: number }>(value: T, time: number | undefined): T => {
    if (time === undefined) return value;
    const { pinned: _p, pinTime: _t, ...rest } = value;
    return (pinned ? { ...rest, pinned: true, pinTime: time } : rest) as T;
  };
  const store = useLibraryStore.getState();
  const pinnedBooks = list.filter((item): item is ShelfBook => !isGroupItem(item));
  const groupTimes = new Map(list.filter(isGroupItem).map((g) => [g.groupId, timeOf.get(g)]));
  store.setLibrary(
    store.library.map((book) => {
      const hit = pinnedBooks.find((p) => sameBook(book, p));
      return hit ? mark(book, timeOf.get(hit)) : book;
    }),
  );
  store.setGroups(store.groups.map((group) => mark(group, groupTimes.get(group.groupId))));
  push();
  return true;
}

export async function renameBook(deps: ShelfActionDeps, book: ShelfBook, title: string): Promise<boolean> {
  try {
    const service = await deps.getAppService();
    const copy = { ...book };
    await service.renameBook(copy, title);
    const store = useLibraryStore.getState();
    store.setLibrary(store.library.map((b) => (sameBook(b, book) ? { ...b, title, updatedAt: copy.updatedAt } : b)));
    updateOpenReaders(book, { title });
    push();
    showMessage('success', translate('library_rename_success'));
    return true;
  } catch (error) {
    logger.error('library.rename_failed', { error: error instanceof Error ? error.message : String(error) });
    showMessage('error', translate('library_rename_failed'));
    return false;
  }
}

export async function moveToGroup(deps: ShelfActionDeps, books: readonly ShelfBook[], groupId: string): Promise<boolean> {
  try {
    const service = await deps.getAppService();
    const copies = books.map((b) => ({ ...b }));
    await service.setBookGroup(copies, groupId);
    const store = useLibraryStore.getState();
    store.setLibrary(store.library.map((b) => (books.some((m) => sameBook(b, m)) ? { ...b, groupId: groupId || null } : b)));
    for (const book of books) updateOpenReaders(book, { groupId: groupId || null });
    push();
    return true;
  } catch {
    failed();
    return false;
  }
}

/** The other groups' titles, for the name check. */
export function groupNamesExcept(groups: readonly ShelfGroup[], groupId?: string): string[] {
  return groups.filter((g) => g.groupId !== groupId).map((g) => g.title);
}

export async function saveGroupName(groupId: string | null, name: string): Promise<ShelfGroup | null> {
  const store = useLibraryStore.getState();
  if (groupId) {
    const answer = await renameBookGroup({ groupId, name });
    if (!isOk(answer)) return null;
    const groups = store.groups.map((g) => (g.groupId === groupId ? { ...g, title: name } : g));
    store.setGroups(groups);
    return groups.find((g) => g.groupId === groupId) ?? null;
  }
  const answer = await createBookGroup({ name });
  if (!isOk(answer) || !answer.data) return null;
  const group: ShelfGroup = {
    type: 'group',
    title: name,
    groupId: String(answer.data.groupId),
    createAt: answer.data.createAt ?? Date.now(),
    updatedAt: 0,
    coverUrl: null,
    books: [],
  };
  store.setGroups([...useLibraryStore.getState().groups, group]);
  showMessage('success', translate('common_submit_success'));
  return group;
}

/** The shared books among these: ids the service refuses to delete silently. Offline or failed: none. */
export async function sharedBookIds(books: readonly ShelfBook[]): Promise<Set<string>> {
  const bookIds = books.map((b) => b.bookId).filter((id): id is string => !!id);
  if (bookIds.length === 0 || (typeof navigator !== 'undefined' && navigator.onLine === false)) return new Set();
  try {
    const answer = (await apiClient.post('/api/bookshelves/books/pre-check', { bookIds }, { silent: true })) as unknown as {
      data?: { cannotDeleteReasons?: { reason?: string; bookIds?: string[] }[] };
    };
    const reasons = answer?.data?.cannotDeleteReasons ?? [];
    return new Set(reasons.filter((r) => r.reason === 'BOOK_SHARED').flatMap((r) => r.bookIds ?? []));
  } catch {
    return new Set();
  }
}

/** Every book reachable from these through shared hashes and source ids, each once. */
export function familiesOf(library: readonly ShelfBook[], books: readonly ShelfBook[]): ShelfBook[] {
  const seen = new Map<string, ShelfBook>();
  for (const book of books) {
    for (const member of bookFamily(library, book) as ShelfBook[]) seen.set(member.localId ?? member.hash, member);
  }
  return [...seen.values()];
}

export interface DeleteRequest {
  books: readonly ShelfBook[];
  groups: readonly ShelfGroup[];
  /** Shared books to keep: moved out of a deleted group, not deleted. */
  keep?: ReadonlySet<string>;
}

export async function deleteShelfItems(deps: ShelfActionDeps, { books, groups, keep }: DeleteRequest): Promise<boolean> {
  const store = useLibraryStore.getState();
  const chosen = books.filter((b) => !(b.bookId && keep?.has(b.bookId)));
  const single = books.length === 1 && groups.length === 0 ? books[0] : undefined;
  try {
    const service = await deps.getAppService();
    const kept = books.filter((b) => b.bookId && keep?.has(b.bookId) && b.groupId);
    if (kept.length > 0 && groups.length > 0) await service.setBookGroup(kept.map((b) => ({ ...b })), '');
    const family = familiesOf(store.library, chosen);
    if (family.length > 0) await service.deleteBooksInBatch(family, !deps.isGuest());
    if (groups.length > 0) {
      const answer = await deleteBookGroups({ groupIds: groups.map((g) => g.groupId) });
      if (!isOk(answer)) throw new Error('Group delete failed');
    }
    const gone = new Set(family.map((b) => b.localId ?? b.hash));
    const goneGroups = new Set(groups.map((g) => g.groupId));
    const keptIds = new Set(kept.map((b) => b.bookId));
    const now = useLibraryStore.getState();
    now.setLibrary(
      now.library
        .filter((b) => !gone.has(b.localId ?? b.hash))
        .map((b) => (keptIds.has(b.bookId) && goneGroups.size > 0 ? { ...b, groupId: null } : b)),
    );
    now.setGroups(now.groups.filter((g) => !goneGroups.has(g.groupId)));
    clearConversionMarkers(family);
    pull();
    if (single) showMessage('success', translate('library_delete_success', { title: shortTitle(single.title) }));
    else showMessage('success', translate('library_batch_delete_success', { count: chosen.length }));
    return true;
  } catch (error) {
    logger.error('library.delete_failed', { error: error instanceof Error ? error.message : String(error) });
    if (single) showMessage('error', translate('library_delete_fail', { title: shortTitle(single.title) }));
    else showMessage('error', translate('library_batch_delete_failed'));
    return false;
  }
}

/** Fetches the book's file unless it is local already; true when it is there. */
export async function makeAvailable(deps: ShelfActionDeps, book: ShelfBook, isCurrent: () => boolean = () => true): Promise<boolean> {
  if (!book.uploadedAt || book.downloadedAt) return true;
  return downloadShelfBook(deps, book, isCurrent);
}

/** Fetches the book's file (again through the service's record when the first address fails). */
export async function downloadShelfBook(deps: ShelfActionDeps, book: ShelfBook, isCurrent: () => boolean = () => true): Promise<boolean> {
  const title = shortTitle(book.title);
  try {
    const service = await deps.getAppService();
    const copy = await downloadBookWithFallback(service, { ...book }, isCurrent);
    const store = useLibraryStore.getState();
    store.setLibrary(store.library.map((b) => (sameBook(b, book) ? { ...b, downloadedAt: copy.downloadedAt ?? Date.now() } : b)));
    showMessage('success', translate('library_download_success', { title }));
    return true;
  } catch (error) {
    void reportBusinessException('OPEN_BOOK_FAILED', {
      bookId: book.bookId ?? book.hash,
      bookName: book.title,
      author: book.author,
      fileType: book.format,
      isDerivedBook: !!book.sourceBookId,
      step: 'download',
      error: normalizeError(error),
    });
    showMessage('error', translate('library_download_fail', { title }));
    return false;
  }
}

export interface DeletePlan {
  mode: 'book' | 'batch' | 'group';
  books: ShelfBook[];
  groups: ShelfGroup[];
  shared: ShelfBook[];
}

/** What a delete asks about: the books (a group's included) and which of them are shared. */
export async function planDelete(mode: DeletePlan['mode'], books: readonly ShelfBook[], groups: readonly ShelfGroup[]): Promise<DeletePlan> {
  const all = new Map<string, ShelfBook>();
  for (const book of [...books, ...groups.flatMap((g) => g.books)]) all.set(book.localId ?? book.hash, book);
  const list = [...all.values()];
  const shared = await sharedBookIds(list);
  return { mode, books: list, groups: [...groups], shared: list.filter((b) => b.bookId && shared.has(b.bookId)) };
}
