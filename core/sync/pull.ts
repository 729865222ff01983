// The pull half of the sync engine: shelf pages, groups, settings, notes and
// bookmarks read from the service and merged into the profile database.
import type { ApiSession } from '../bridge/index.ts';
import {
  GUEST_DATABASE,
  bookmarkFromSyncRecord,
  databaseName,
  getAllEntities,
  idbRequest,
  isSyncedSettingKey,
  notifyLocalChange,
  runLocalTransaction,
  type BookGroup,
  type EntityStore,
  type LocalEntity,
  type SyncTask,
} from '../db/index.ts';
import { mergeEntities, type CursorRecord } from './merge.ts';
import { applyShelfBooks, cursorText, isResurrectCandidate, serviceTime, type ServerShelfBook } from './shelf.ts';
import type { SyncApi } from './types.ts';

export interface SyncPull {
  pullShelf(session: ApiSession): Promise<void>;
  pullGlobals(session: ApiSession): Promise<void>;
  pullMarks(session: ApiSession, bookId: string, format: string): Promise<void>;
  merge(
    session: ApiSession,
    store: EntityStore,
    entities: LocalEntity[],
    cursor?: { id: string; value: unknown },
  ): Promise<void>;
}

export const PULL_MESSAGES = {
  snapshotPage: 'Invalid snapshot page',
  cursorStuck: 'Cursor did not advance',
  changePage: 'Invalid change page',
  notebooks: 'Invalid notebooks response',
  bookmarkPage: 'Invalid bookmark page',
  bookmarkCursorStuck: 'Bookmark cursor did not advance',
} as const;

const PAGE_SIZE = '500';
const BOOKMARK_PAGE_SIZE = 99_999;
const SHELF = '/api/bookshelves/books/sync';

type Reply = Record<string, unknown>;

const asObject = (value: unknown): Reply | undefined =>
  value && typeof value === 'object' && !Array.isArray(value) ? (value as Reply) : undefined;
// Lists come bare or wrapped in `list`.
const asList = (value: unknown): Reply[] | undefined => {
  const items = Array.isArray(value) ? value : asObject(value)?.list;
  return Array.isArray(items) ? (items.filter((i) => asObject(i)) as Reply[]) : undefined;
};
const clean = (id: string, value: Record<string, unknown>, deleted = false, remoteId?: string): LocalEntity => ({
  id,
  ...(remoteId !== undefined ? { remoteId } : {}),
  value,
  dirty: {},
  deleted,
});

function sameCursor(value: unknown, expected: string): boolean {
  try {
    return cursorText(value) === expected;
  } catch {
    return false;
  }
}

function bookmarkDataId(record: Reply): string | undefined {
  if (record.dataId !== undefined && record.dataId !== null && record.dataId !== '') return String(record.dataId);
  let data = record.data;
  if (typeof data === 'string') {
    try {
      data = JSON.parse(data);
    } catch {
      return undefined;
    }
  }
  const id = asObject(data)?.id;
  return id === undefined || id === null || id === '' ? undefined : String(id);
}

export function createSyncPull(api: SyncApi): SyncPull {
  const get = (session: ApiSession, path: string) => api.api(session, { method: 'GET', path });
  const post = (session: ApiSession, path: string, body?: unknown) =>
    api.api(session, { method: 'POST', path, ...(body !== undefined ? { body } : {}) });

  const merge: SyncPull['merge'] = async (session, store, entities, cursor?: CursorRecord) => {
    api.check(session);
    await mergeEntities(session.database, store, entities, cursor, () => api.check(session));
  };

  async function snapshot(session: ApiSession): Promise<string> {
    const start = asObject(await post(session, `${SHELF}/snapshot/start`));
    const snapshotCursor = cursorText(start?.snapshotCursor);
    const books: ServerShelfBook[] = [];
    let seq = '0';
    for (let first = true; ; first = false) {
      const query = new URLSearchParams({ snapshotCursor, size: PAGE_SIZE });
      if (!first) query.set('cursorSyncSeq', seq);
      const page = asObject(await get(session, `${SHELF}/snapshot/page?${query}`));
      if (!page || !sameCursor(page.snapshotCursor, snapshotCursor) || !Array.isArray(page.books) || typeof page.hasMore !== 'boolean') {
        throw new Error(PULL_MESSAGES.snapshotPage);
      }
      books.push(...(page.books as ServerShelfBook[]));
      if (!page.hasMore) break;
      const next = cursorText(page.nextCursorSyncSeq);
      if (BigInt(next) <= BigInt(seq)) throw new Error(PULL_MESSAGES.cursorStuck);
      seq = next;
    }
    api.check(session);
    await applyShelfBooks(session.database, books, snapshotCursor, true, () => api.check(session));
    return snapshotCursor;
  }

  async function pullShelf(session: ApiSession): Promise<void> {
    const name = session.database;
    const account = databaseName(name) !== GUEST_DATABASE;
    // Books and tasks matter only when a cursor would otherwise spare the snapshot.
    const [stored, books, tasks] = await runLocalTransaction(name, ['cursors', 'books', 'tasks'], 'readonly', async (tx) => {
      const record = (await idbRequest(tx.objectStore('cursors').get('shelf'))) as CursorRecord | undefined;
      if (!account || record?.value === undefined || record.value === null || record.value === '') return [record, [], []] as const;
      return Promise.all([
        record,
        idbRequest(tx.objectStore('books').getAll()) as Promise<LocalEntity[]>,
        idbRequest(tx.objectStore('tasks').getAll()) as Promise<SyncTask[]>,
      ]);
    });
    const hasCursor = stored?.value !== undefined && stored.value !== null && stored.value !== '';
    let cursor = hasCursor ? cursorText(stored!.value) : undefined;
    if (cursor === undefined || books.some((b) => isResurrectCandidate(b, tasks))) {
      cursor = await snapshot(session);
    }
    for (;;) {
      const query = new URLSearchParams({ cursor, size: PAGE_SIZE });
      const page = asObject(await get(session, `${SHELF}/changes?${query}`));
      if (!page || !Array.isArray(page.changes) || typeof page.hasMore !== 'boolean') throw new Error(PULL_MESSAGES.changePage);
      const next = cursorText(page.nextCursor);
      if (BigInt(next) < BigInt(cursor) || (page.hasMore && next === cursor)) throw new Error(PULL_MESSAGES.changePage);
      api.check(session);
      await applyShelfBooks(name, page.changes as ServerShelfBook[], next, false, () => api.check(session));
      cursor = next;
      if (!page.hasMore) return;
    }
  }

  async function storeCheckpoint(session: ApiSession, id: string, value: unknown): Promise<void> {
    api.check(session);
    await runLocalTransaction(session.database, ['checkpoints'], 'readwrite', (tx) => {
      api.check(session);
      tx.objectStore('checkpoints').put({ id, value });
    });
    notifyLocalChange(session.database);
  }

  async function pullGroups(session: ApiSession): Promise<void> {
    const groups = asList(await get(session, '/api/bookshelves/book-group/list'));
    // Without a list there is nothing to compare, so nothing is taken as deleted.
    if (!groups) return;
    const locals = await getAllEntities<BookGroup>(session.database, 'groups');
    const byRemote = new Map(locals.filter((l) => l.remoteId !== undefined).map((l) => [l.remoteId!, l]));
    const seen = new Set<string>();
    const entities: LocalEntity[] = [];
    for (const group of groups) {
      if (group.groupId === undefined || group.groupId === null || group.groupId === '') continue;
      const remoteId = String(group.groupId);
      seen.add(remoteId);
      const local = byRemote.get(remoteId);
      entities.push(clean(local?.id ?? `group:${remoteId}`, { ...group, groupId: local ? local.value.groupId : remoteId }, false, remoteId));
    }
    for (const local of locals) {
      const groupId = String(local.value.groupId ?? '');
      if (local.deleted || (local.remoteId === undefined && groupId.startsWith('local:'))) continue;
      if (seen.has(String(local.remoteId ?? groupId))) continue;
      entities.push({ ...local, value: { ...local.value }, deleted: true });
    }
    await merge(session, 'groups', entities);
  }

  async function pullGlobals(session: ApiSession): Promise<void> {
    if (databaseName(session.database) === GUEST_DATABASE) return;
    const notebooks = await get(session, '/api/reading/notebooks');
    if (!Array.isArray(notebooks)) throw new Error(PULL_MESSAGES.notebooks);
    await storeCheckpoint(session, 'notebooks', notebooks);
    await pullGroups(session);
    const reply = await post(session, '/api/user/config/pull', { key: 'ttsConfigs' });
    const entries = asList(reply) ?? (asObject(reply)?.key !== undefined ? [asObject(reply)!] : []);
    const settings = entries
      .filter((e) => typeof e.key === 'string' && isSyncedSettingKey(e.key))
      .map((e) => clean(e.key as string, e));
    if (settings.length > 0) await merge(session, 'settings', settings);
  }

  async function pullNotes(session: ApiSession, bookId: string, type: string): Promise<void> {
    const cursorId = `notes:${bookId}:${type}`;
    const stored = await readCursor(session.database, cursorId);
    const query = new URLSearchParams({ bookId });
    if (stored !== undefined) query.set('startTime', String(stored));
    const notes = asList(await get(session, `/api/reading/notes/list?${query}`)) ?? [];
    const marks = await getAllEntities(session.database, 'marks');
    const byRemote = new Map(marks.filter((m) => m.remoteId !== undefined).map((m) => [m.remoteId!, m]));
    let newest = stored === undefined ? undefined : serviceTime(stored);
    const entities: LocalEntity[] = [];
    for (const note of notes) {
      if (note.id === undefined || note.id === null || note.id === '') continue;
      const remoteId = String(note.id);
      const local = byRemote.get(remoteId);
      const updatedAt = serviceTime(note.updatedAt);
      newest = Math.max(newest ?? updatedAt, updatedAt);
      const value = {
        ...note,
        id: local ? local.value.id : remoteId,
        bookId,
        type: 'annotation',
        cfi: note.position,
        text: note.originalText,
        note: note.note,
        updatedAt: note.updatedAt,
      };
      entities.push(clean(local?.id ?? `mark:${remoteId}`, value, note.status === 0 || note.status === '0', remoteId));
    }
    if (entities.length === 0) return;
    await merge(session, 'marks', entities, { id: cursorId, value: newest });
  }

  async function pullBookmarks(session: ApiSession, bookId: string, type: string): Promise<void> {
    const cursorId = `bookmarks:${bookId}:${type}`;
    const stored = await readCursor(session.database, cursorId);
    let cursor = stored === undefined ? undefined : String(stored);
    for (;;) {
      const body = { bookId, bookType: type, dataType: 'BOOKMARK', size: BOOKMARK_PAGE_SIZE, ...(cursor !== undefined ? { lastSyncId: cursor } : {}) };
      const page = asObject(await post(session, '/api/book/sync/v1/data/pull', body));
      if (!page || !Array.isArray(page.records)) throw new Error(PULL_MESSAGES.bookmarkPage);
      const records = page.records.filter((r) => asObject(r)) as Reply[];
      const entities: LocalEntity[] = [];
      for (const record of records) {
        const dataId = bookmarkDataId(record);
        if (dataId === undefined) continue;
        const bookmark = bookmarkFromSyncRecord(record);
        const value = { ...(bookmark ?? { type: 'bookmark' }), id: bookmark?.id || dataId, bookId, bookType: type };
        entities.push(clean(`mark:${dataId}`, value, record.operation === 'DELETE'));
      }
      const lastSyncId = page.lastSyncId ?? records.at(-1)?.syncId;
      const next = lastSyncId === undefined || lastSyncId === null || lastSyncId === '' ? cursor : String(lastSyncId);
      if (page.hasMore === true && (next === undefined || next === cursor)) throw new Error(PULL_MESSAGES.bookmarkCursorStuck);
      if (entities.length > 0 || next !== cursor) {
        await merge(session, 'marks', entities, next !== undefined ? { id: cursorId, value: next } : undefined);
      }
      cursor = next;
      if (page.hasMore !== true) return;
    }
  }

  async function pullMarks(session: ApiSession, bookId: string, format: string): Promise<void> {
    if (databaseName(session.database) === GUEST_DATABASE) return;
    const type = format.toLowerCase();
    const customizations = asList(await get(session, `/api/bookshelves/books/customizations?${new URLSearchParams({ bookId })}`)) ?? [];
    const entries = customizations
      .filter((c) => c.key !== undefined && c.key !== null && c.key !== '')
      .map((c) => clean(`custom:${bookId}:${String(c.key)}`, c));
    if (entries.length > 0) await merge(session, 'settings', entries);
    await pullNotes(session, bookId, type);
    await pullBookmarks(session, bookId, type);
  }

  return { pullShelf, pullGlobals, pullMarks, merge };
}

async function readCursor(name: string, id: string): Promise<unknown> {
  const record = await runLocalTransaction(name, ['cursors'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('cursors').get(id)) as Promise<CursorRecord | undefined>,
  );
  const value = record?.value;
  return value === undefined || value === null || value === '' ? undefined : value;
}
