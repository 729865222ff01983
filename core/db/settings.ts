// Settings entries and per-book configurations.
import { GUEST_DATABASE, type BookNote, type LibraryBook, type LocalEntity, type Mutation, type ReadingPosition } from './schema.ts';
import { databaseName, idbRequest, notifyLocalChange, runLocalTransaction } from './connection.ts';
import { getAllEntities, putEntity, putEntityRecord, storesToWrite } from './entities.ts';
import { applyLocalMutations } from './mutations.ts';
import { bookLocalId, noteBookId } from './books.ts';
import { isSampleBook } from './samples.ts';

type Settings = Record<string, unknown>;
type BookConfig = Record<string, unknown> & { booknotes?: BookNote[] };

const SYSTEM_ID = 'system';
// Kept in their own stores or fetched afresh, never in the stored config.
const CONFIG_EXCLUDED = ['booknotes', 'fraction', 'location', 'progress', 'progressUpdatedAt', 'syncTime', 'lastSyncedAtNotes'];

export function isSyncedSettingKey(key: string): boolean {
  return key === 'ttsConfigs';
}

export async function saveSettingsRecords(name: string, settings: Settings): Promise<void> {
  const { globalViewSettings, lastUpdatedAtGlobalSettings: _ignored, ...system } = settings;
  await putEntity(name, 'settings', { id: SYSTEM_ID, value: system, dirty: {}, deleted: false });
  const views = (globalViewSettings ?? {}) as Record<string, unknown>;
  const stored = new Map((await getAllEntities(name, 'settings')).map((e) => [e.id, e]));
  const now = Date.now();
  const mutations: Mutation[] = [];
  for (const [key, value] of Object.entries(views)) {
    if (JSON.stringify(stored.get(key)?.value.value) === JSON.stringify(value)) continue;
    mutations.push({ store: 'settings', id: key, patch: { key, value, updatedAt: now } });
  }
  if (mutations.length > 0) await applyLocalMutations(name, mutations);
}

export async function loadSettingsRecords(name: string): Promise<Settings | undefined> {
  const entries = await getAllEntities(name, 'settings');
  const system = entries.find((e) => e.id === SYSTEM_ID);
  if (!system) return undefined;
  const globalViewSettings: Record<string, unknown> = {};
  const lastUpdatedAtGlobalSettings: Record<string, unknown> = {};
  for (const entry of entries) {
    if (entry.id === SYSTEM_ID) continue;
    if (entry.value.key === entry.id) globalViewSettings[entry.id] = entry.value.value;
    lastUpdatedAtGlobalSettings[entry.id] = entry.value.updatedAt;
  }
  return { ...system.value, globalViewSettings, lastUpdatedAtGlobalSettings };
}

// The list type notes and bookmarks are kept under: every format but PDF and
// text is read as an EPUB.
export function bookType(book: Pick<LibraryBook, 'sourceFileType' | 'format'>): 'epub' | 'pdf' | 'txt' {
  const format = (book.format ?? '').toLowerCase();
  if (book.sourceFileType?.toLowerCase() === 'txt' || format === 'txt') return 'txt';
  return format === 'pdf' ? 'pdf' : 'epub';
}

export async function saveBookConfigRecord(name: string, book: LibraryBook, config: BookConfig): Promise<void> {
  const stored: Record<string, unknown> = { ...config };
  for (const field of CONFIG_EXCLUDED) delete stored[field];
  const configEntity: LocalEntity = { id: `config:${bookLocalId(book)}`, value: stored, dirty: {}, deleted: false };
  // The guest's and the samples' notes never go through the outbox.
  const notesLocal = databaseName(name) === GUEST_DATABASE || isSampleBook(book);
  if (!notesLocal) {
    await putEntity(name, 'settings', configEntity);
    return;
  }
  const notes = config.booknotes ?? [];
  const written: string[] = [];
  await runLocalTransaction(name, ['settings', ...storesToWrite('marks')], 'readwrite', async (tx) => {
    tx.objectStore('settings').put(structuredClone(configEntity));
    const marks = tx.objectStore('marks');
    const existing = (await idbRequest(marks.getAll())) as LocalEntity<BookNote>[];
    const byId = new Map(existing.map((e) => [e.id, e]));
    const kept = new Set<string>();
    for (const note of notes) {
      const id = `mark:${note.id}`;
      kept.add(id);
      written.push(id);
      const remoteId = byId.get(id)?.remoteId;
      const entity: LocalEntity<BookNote> = {
        id,
        ...(remoteId !== undefined ? { remoteId } : {}),
        value: { ...structuredClone(note), bookId: noteBookId(book), bookKey: book.hash, bookType: bookType(book) },
        dirty: {},
        deleted: !!note.deletedAt,
      };
      putEntityRecord(tx, 'marks', entity, byId.get(id) ?? null);
      // A note listed twice replaces its own first write.
      byId.set(id, entity);
    }
    for (const entity of existing) {
      if (entity.value.bookKey === book.hash && !kept.has(entity.id) && !entity.deleted) {
        putEntityRecord(tx, 'marks', { ...entity, deleted: true }, entity);
        written.push(entity.id);
      }
    }
  });
  notifyLocalChange(name, { settings: [configEntity.id], marks: written });
}

// Marks and positions of one book id; a book without one matches the records
// that have none, which no index holds.
function recordsOfBook<T>(tx: IDBTransaction, store: 'marks' | 'positions', bookId: string | undefined): Promise<LocalEntity<T>[]> {
  const source = tx.objectStore(store);
  if (bookId === undefined) {
    return (idbRequest(source.getAll()) as Promise<LocalEntity<T>[]>).then((all) =>
      all.filter((e) => (e.value as { bookId?: unknown }).bookId === undefined),
    );
  }
  return idbRequest(source.index('bookId').getAll(bookId)) as Promise<LocalEntity<T>[]>;
}

export async function loadBookConfigRecord(name: string, book: LibraryBook): Promise<BookConfig> {
  const noteId = noteBookId(book);
  const type = bookType(book);
  const [config, marks, positions] = await runLocalTransaction(name, ['settings', 'marks', 'positions'], 'readonly', (tx) =>
    Promise.all([
      idbRequest(tx.objectStore('settings').get(`config:${bookLocalId(book)}`)) as Promise<LocalEntity | undefined>,
      recordsOfBook<BookNote>(tx, 'marks', noteId),
      recordsOfBook<ReadingPosition>(tx, 'positions', noteId),
    ]),
  );
  const booknotes = marks
    .filter((m) => !m.deleted && (!m.value.bookType || m.value.bookType === type))
    .map((m) => m.value);
  const result: BookConfig = { ...(config?.value ?? {}), booknotes };
  let newest: ReadingPosition | undefined;
  for (const p of positions) {
    if ((p.value.fileKey || p.value.bookKey) !== book.hash) continue;
    if (!newest || (p.value.lastReadAt ?? 0) > (newest.lastReadAt ?? 0)) newest = p.value;
  }
  if (newest) {
    result.fraction = newest.fraction;
    result.location = newest.location;
    result.progressUpdatedAt = newest.lastReadAt;
  }
  return result;
}
