// Moves a guest's work into the account database it signed in to. Every
// step may run again: entities go in only when absent, uploads only with the
// entity they were created with, and the statistics carry a fingerprint.
// Only a file the guest stores and the service lacks is uploaded: a book the
// guest merely listed from the service has nothing to send.
import {
  applyLocalMutations,
  bookMetadataRequest,
  bookmarkSyncRecord,
  databaseName,
  GUEST_DATABASE,
  idbRequest,
  isSampleBook,
  notifyLocalChange,
  runLocalTransaction,
  type BookGroup,
  type BookNote,
  type Checkpoint,
  type EntityStore,
  type FileRecord,
  type LibraryBook,
  type LocalEntity,
  type Mutation,
  type ReadingPosition,
} from '@/core/db';
import { AppFileSystem, hasBookFile, migrateGuestChatRecords } from '@/core/appService';
import { migratePodcastProgress } from '@/core/podcasts';
import { readGuestStatistics, statisticsDelta, type GuestStatistics } from './statistics.ts';

const STATISTICS_CHECKPOINT = 'guest:statistics';
const GROUP_PATH = '/api/bookshelves/book-group';
const PROGRESS_PATH = '/api/reading/v2/records';
const BOOKMARK_PATH = '/api/book/sync/v1/operation/save';
const NOTES_PATH = '/api/reading/notes/batch';
const STATISTICS_PATH = '/stat/reading/mergeGuestDailyStat';

async function migrateStatistics(name: string): Promise<void> {
  const guest = await readGuestStatistics();
  if (!guest?.dailyStats?.length) return;
  const fingerprint = JSON.stringify(guest);
  const stored = await runLocalTransaction(name, ['checkpoints'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('checkpoints').get(STATISTICS_CHECKPOINT)) as Promise<Checkpoint | undefined>,
  );
  if (stored?.fingerprint === fingerprint) return;
  const delta = statisticsDelta(guest, stored?.source as GuestStatistics | undefined);
  const checkpoint: Checkpoint = { id: STATISTICS_CHECKPOINT, fingerprint, source: guest };
  const mutations: Mutation[] =
    delta.dailyStats.length === 0
      ? []
      : [
          {
            // The statistics live beside the other bookkeeping, not among the reader's entities.
            store: 'checkpoints' as EntityStore,
            id: 'mergedGuestStatistics',
            patch: { ...delta },
            coalesce: false,
            operation: 'statistics.merge',
            request: { method: 'POST', path: STATISTICS_PATH, body: delta },
            ambiguous: true,
          },
        ];
  await applyLocalMutations(name, mutations, checkpoint);
}

interface GuestData {
  books: LocalEntity<LibraryBook>[];
  groups: LocalEntity<BookGroup>[];
  positions: LocalEntity<ReadingPosition>[];
  settings: LocalEntity[];
  marks: LocalEntity<BookNote>[];
  /** Ids of the book entities whose file the guest database stores. */
  storedFiles: ReadonlySet<string>;
}

async function readGuest(): Promise<GuestData> {
  const stores = ['books', 'groups', 'positions', 'settings', 'marks'] as const;
  const guest = await runLocalTransaction(GUEST_DATABASE, stores, 'readonly', async (tx) => {
    const [books, groups, positions, settings, marks] = await Promise.all(
      stores.map((store) => idbRequest(tx.objectStore(store).getAll())),
    );
    return { books, groups, positions, settings, marks } as Omit<GuestData, 'storedFiles'>;
  });
  const files = new AppFileSystem(GUEST_DATABASE);
  const storedFiles = new Set<string>();
  for (const entity of guest.books) {
    if (!entity.deleted && (await hasBookFile(files, entity.value))) storedFiles.add(entity.id);
  }
  return { ...guest, storedFiles };
}

const onService = (book: LibraryBook) => !!book.fileId || !!book.uploadedAt;

function bookMutations(entity: LocalEntity<LibraryBook>, storedFiles: ReadonlySet<string>): Mutation[] {
  const book = entity.value;
  const patch = { ...book } as Record<string, unknown>;
  if (book.sourceBookId) return [{ store: 'books', id: entity.id, patch, ifAbsent: true }];
  const mutations: Mutation[] = [
    {
      store: 'books',
      id: entity.id,
      patch,
      ifAbsent: true,
      operation: 'book.metadata',
      ambiguous: true,
      request: bookMetadataRequest(book),
    },
  ];
  if (storedFiles.has(entity.id) && !onService(book)) {
    mutations.push({
      store: 'books',
      id: entity.id,
      patch: {},
      operation: 'file.upload',
      payload: { book, sourceDatabase: GUEST_DATABASE },
      requiresCreated: true,
    });
  }
  return mutations;
}

function markMutation(entity: LocalEntity<BookNote>, books: Map<string, LibraryBook>): Mutation {
  const mark = entity.value;
  const base = { store: 'marks' as const, id: entity.id, patch: { ...mark }, ifAbsent: true, ambiguous: true };
  if (mark.type === 'bookmark') {
    const book = books.get(mark.bookId ?? '') ?? ({ hash: '', bookId: mark.bookId } as LibraryBook);
    return {
      ...base,
      operation: 'bookmark',
      request: { method: 'POST', path: BOOKMARK_PATH, body: [bookmarkSyncRecord(book, mark, 'CREATE')] },
    };
  }
  return {
    ...base,
    operation: 'mark.create',
    request: {
      method: 'POST',
      path: NOTES_PATH,
      body: [
        {
          bookNoteId: mark.id ?? entity.id,
          bookId: mark.bookId,
          position: mark.cfi,
          originalText: mark.text ?? '',
          chapter: mark.chapter ?? '',
          note: mark.note ?? '',
          type: mark.note ? 2 : 1,
          style: mark.style ?? 'highlight',
        },
      ],
    },
  };
}

export function guestEntityMutations(guest: GuestData): Mutation[] {
  const live = <T,>(list: LocalEntity<T>[]) => list.filter((entity) => !entity.deleted);
  const ownBook = (bookId: string | undefined) => !isSampleBook({ bookId });
  const books = live(guest.books).filter((entity) => !isSampleBook(entity.value));
  const byId = new Map(books.map((entity) => [entity.value.bookId ?? '', entity.value]));
  const mutations: Mutation[] = books.flatMap((entity) => bookMutations(entity, guest.storedFiles));
  for (const entity of live(guest.groups)) {
    mutations.push({
      store: 'groups',
      id: entity.id,
      patch: { ...entity.value },
      ifAbsent: true,
      operation: 'group.create',
      ambiguous: true,
      request: { method: 'POST', path: GROUP_PATH, body: { name: entity.value.name ?? entity.value.title } },
    });
  }
  for (const entity of live(guest.positions)) {
    const position = entity.value;
    if (!ownBook(position.bookId)) continue;
    mutations.push({
      store: 'positions',
      id: entity.id,
      patch: { ...position },
      ifAbsent: true,
      operation: 'progress',
      payload: { bookId: position.bookId, clockOffset: 0 },
      request: {
        method: 'PUT',
        path: PROGRESS_PATH,
        body: { bookId: position.bookId, progress: String(position.fraction), lastReadAt: position.lastReadAt },
      },
    });
  }
  for (const entity of guest.settings) {
    mutations.push({ store: 'settings', id: entity.id, patch: { ...entity.value }, ifAbsent: true });
  }
  for (const entity of live(guest.marks)) {
    if (ownBook(entity.value.bookId)) mutations.push(markMutation(entity, byId));
  }
  return mutations;
}

async function copyFiles(name: string): Promise<void> {
  const files = await runLocalTransaction(GUEST_DATABASE, ['files'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('files').getAll()) as Promise<FileRecord[]>,
  );
  await runLocalTransaction(name, ['files', 'checkpoints'], 'readwrite', async (tx) => {
    const store = tx.objectStore('files');
    const present = new Set((await idbRequest(store.getAllKeys())).map(String));
    for (const file of files) if (!present.has(file.path)) store.put(file);
    tx.objectStore('checkpoints').put({ id: 'guest:files', completedAt: Date.now() });
  });
  notifyLocalChange(name);
}

/** Further steps, each given the account database; each must be safe to run again. */
export type GuestMigration = (accountDatabase: string) => Promise<void>;

export const GUEST_MIGRATIONS: readonly GuestMigration[] = [migrateGuestChatRecords, migratePodcastProgress];

export async function migrateGuestData(accountDatabase: string): Promise<void> {
  const name = databaseName(accountDatabase);
  if (name === GUEST_DATABASE) return;
  await migrateStatistics(name);
  const mutations = guestEntityMutations(await readGuest());
  await applyLocalMutations(name, mutations, { id: 'guest:entities', completedAt: Date.now() });
  await copyFiles(name);
  for (const migration of GUEST_MIGRATIONS) await migration(name);
}
