// The records the shelf is made from, kept between projections and brought
// up to date from the keys a change wrote.
import {
  idbRequest,
  LIBRARY_SOURCE_STORES,
  localGroupIds,
  noteBookId,
  readAllCountedMarks,
  readCountedMarks,
  runLocalTransaction,
  shelfBookOf,
  type BookGroup,
  type CountedMark,
  type LibraryBook,
  type LocalChanges,
  type LocalEntity,
  type NoteCount,
  type ReadingPosition,
  type ShelfBook,
  type ShelfContext,
} from '@/core/db';

type Position = LocalEntity<ReadingPosition>;

export interface ShelfModel {
  name: string;
  books: Map<string, LocalEntity<LibraryBook>>;
  /** Book ids in key order, the order of the shelf. */
  order: string[];
  groups: Map<string, LocalEntity<BookGroup>>;
  /** The counted marks: their book id and kind. */
  marks: Map<string, CountedMark>;
  noteCounts: Map<string | number, NoteCount>;
  positions: Map<string, Position>;
  positionsByBook: Map<string, Map<string, Position>>;
  /** Book ids by the id their notes and positions are kept under (a number where the service gave one). */
  booksByNoteId: Map<string | number, Set<string>>;
  entries: Map<string, ShelfBook | undefined>;
  context: ShelfContext;
}

// The stores whose writes change the shelf.
const SHELF_SOURCES = ['books', 'groups', 'marks', 'positions'] as const;

const byKey = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const noteIdOf = (book: LocalEntity<LibraryBook>) => noteBookId(book.value) ?? '';

function addTo<K, V>(map: Map<K, Set<V>>, key: K, value: V): void {
  const set = map.get(key);
  if (set) set.add(value);
  else map.set(key, new Set([value]));
}

function emptyModel(name: string): ShelfModel {
  const model: ShelfModel = {
    name,
    books: new Map(),
    order: [],
    groups: new Map(),
    marks: new Map(),
    noteCounts: new Map(),
    positions: new Map(),
    positionsByBook: new Map(),
    booksByNoteId: new Map(),
    entries: new Map(),
    context: {
      localGroupIds: new Map(),
      noteCounts: new Map(),
      // Key order, as a read of the whole store gives them.
      positionsOf: (bookId) => [...(model.positionsByBook.get(bookId)?.values() ?? [])].sort((a, b) => byKey(a.id, b.id)),
      position: (id) => model.positions.get(id),
    },
  };
  model.context.noteCounts = model.noteCounts;
  return model;
}

function setMark(model: ShelfModel, id: string, counted: CountedMark | undefined, touched: Set<string | number>): void {
  const before = model.marks.get(id);
  if (before) {
    const count = model.noteCounts.get(before.bookId)!;
    count[before.kind]--;
    touched.add(before.bookId);
    model.marks.delete(id);
  }
  if (!counted) return;
  const count = model.noteCounts.get(counted.bookId) ?? { notes: 0, highlights: 0 };
  count[counted.kind]++;
  model.noteCounts.set(counted.bookId, count);
  model.marks.set(id, counted);
  touched.add(counted.bookId);
}

function setPosition(model: ShelfModel, id: string, position: Position | undefined, touched: Set<string | number>): void {
  const before = model.positions.get(id);
  if (before) {
    model.positionsByBook.get(before.value.bookId)?.delete(id);
    touched.add(before.value.bookId);
  }
  // A book's current location is looked up by `<note book id>:<hash>`.
  touched.add(id.slice(0, id.lastIndexOf(':')));
  if (!position) {
    model.positions.delete(id);
    return;
  }
  model.positions.set(id, position);
  const list = model.positionsByBook.get(position.value.bookId) ?? new Map<string, Position>();
  list.set(id, position);
  model.positionsByBook.set(position.value.bookId, list);
  touched.add(position.value.bookId);
}

function setBook(model: ShelfModel, id: string, book: LocalEntity<LibraryBook> | undefined): void {
  const before = model.books.get(id);
  if (before) model.booksByNoteId.get(noteIdOf(before))?.delete(id);
  else if (book) {
    let low = 0;
    let high = model.order.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (model.order[mid]! < id) low = mid + 1;
      else high = mid;
    }
    model.order.splice(low, 0, id);
  }
  if (!book) {
    model.books.delete(id);
    model.entries.delete(id);
    if (before) model.order.splice(model.order.indexOf(id), 1);
    return;
  }
  model.books.set(id, book);
  addTo(model.booksByNoteId, noteIdOf(book), id);
}

function setGroup(model: ShelfModel, id: string, group: LocalEntity<BookGroup> | undefined): void {
  if (group) model.groups.set(id, group);
  else model.groups.delete(id);
  model.context.localGroupIds = localGroupIds(model.groups.values());
}

function rebuild(model: ShelfModel, ids: Iterable<string>): void {
  for (const id of ids) {
    const book = model.books.get(id);
    if (book) model.entries.set(id, shelfBookOf(book, model.context));
  }
}

export interface ShelfRead {
  model: ShelfModel;
  /** False when nothing the shelf shows was written. */
  changed: boolean;
}

/** Every record the shelf is made from, in one transaction. */
export async function readShelfModel(name: string): Promise<ShelfRead> {
  const [books, groups, marks, positions] = await runLocalTransaction(name, LIBRARY_SOURCE_STORES, 'readonly', (tx) =>
    Promise.all([
      idbRequest(tx.objectStore('books').getAll()),
      idbRequest(tx.objectStore('groups').getAll()),
      readAllCountedMarks(tx),
      idbRequest(tx.objectStore('positions').getAll()),
    ]),
  );
  const model = emptyModel(name);
  const touched = new Set<string | number>();
  for (const g of groups as LocalEntity<BookGroup>[]) model.groups.set(g.id, g);
  model.context.localGroupIds = localGroupIds(model.groups.values());
  for (const { markId, ...counted } of marks) setMark(model, markId, counted, touched);
  for (const p of positions as Position[]) setPosition(model, p.id, p, touched);
  for (const b of books as LocalEntity<LibraryBook>[]) {
    model.books.set(b.id, b);
    model.order.push(b.id);
    addTo(model.booksByNoteId, noteIdOf(b), b.id);
  }
  rebuild(model, model.order);
  return { model, changed: true };
}

/** Brings `model` up to date with the records `changes` names. */
export async function readShelfChanges(model: ShelfModel, changes: LocalChanges): Promise<ShelfRead> {
  const wanted = SHELF_SOURCES.filter((store) => (changes[store]?.length ?? 0) > 0);
  if (wanted.length === 0) return { model, changed: false };
  // A mark is read as its counted key, never as the mark.
  const read = await runLocalTransaction(model.name, wanted.map((store) => (store === 'marks' ? 'countedMarks' : store)), 'readonly', (tx) =>
    Promise.all(
      wanted.map(async (store) => {
        const keys = changes[store]!.filter((key): key is string => typeof key === 'string');
        if (store === 'marks') {
          const counted = await readCountedMarks(tx, keys);
          return { store, keys, records: keys.map((key) => counted.get(key)) };
        }
        const source = tx.objectStore(store);
        const records = await Promise.all(keys.map((key) => idbRequest(source.get(key))));
        return { store, keys, records: records as Array<LocalEntity | undefined> };
      }),
    ),
  );
  const touchedBooks = new Set<string>();
  const touchedNoteIds = new Set<string | number>();
  let regroup = false;
  for (const { store, keys, records } of read) {
    keys.forEach((key, at) => {
      const record = records[at];
      if (store === 'books') {
        setBook(model, key, record as LocalEntity<LibraryBook> | undefined);
        touchedBooks.add(key);
      } else if (store === 'groups') {
        setGroup(model, key, record as LocalEntity<BookGroup> | undefined);
        regroup = true;
      } else if (store === 'marks') setMark(model, key, record as CountedMark | undefined, touchedNoteIds);
      else if (store === 'positions') setPosition(model, key, record as Position | undefined, touchedNoteIds);
    });
  }
  for (const noteId of touchedNoteIds) for (const id of model.booksByNoteId.get(noteId) ?? []) touchedBooks.add(id);
  rebuild(model, regroup ? model.order : touchedBooks);
  return { model, changed: true };
}

/** Whether a change wrote settings the settings store shows (not a book's own). */
export function settingsChanged(changes: LocalChanges): boolean {
  return (changes.settings ?? []).some((key) => typeof key !== 'string' || !/^(config|custom):/.test(key));
}

export function shelfOf(model: ShelfModel): ShelfBook[] {
  const shelf: ShelfBook[] = [];
  for (const id of model.order) {
    const entry = model.entries.get(id);
    if (entry) shelf.push(entry);
  }
  return shelf;
}
