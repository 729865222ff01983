// The shelf's note and highlight counts, kept as keys of their own so that the
// shelf reads keys instead of every mark. Every write of a mark writes its key
// in the same transaction.
import { idbRequest } from './connection.ts';
import type { LocalEntity } from './schema.ts';

/** What a mark's count depends on; any stored entity of `marks` passes. */
type Mark = LocalEntity<{ type?: unknown; bookId?: unknown; note?: unknown }>;

const COUNTED_MARKS = 'countedMarks';

export interface NoteCount {
  notes: number;
  highlights: number;
}

export interface CountedMark {
  /** As the mark holds it: a book id from the service may be a number. */
  bookId: string | number;
  kind: keyof NoteCount;
}

// The kind's letter, upper case when the book id is a number.
const LETTERS: Record<keyof NoteCount, string> = { highlights: 'h', notes: 'n' };

function countNoteOf(mark: Mark): keyof NoteCount | null {
  const bookId = mark.value.bookId;
  // The shelf looks counts up by the book's id; other values never match one.
  if (mark.deleted || mark.value.type !== 'annotation' || !bookId || (typeof bookId !== 'string' && typeof bookId !== 'number')) return null;
  return mark.value.note ? 'notes' : 'highlights';
}

// `<id length>:<mark id>`: the length ends the id, so no other mark's key starts
// with it, whatever the ids hold.
const prefixOf = (markId: string) => `${markId.length}:${markId}`;

/** Every key of one mark (at most one): those after its prefix, with a kind letter between "H" and "n". */
const rangeOf = (markId: string) => IDBKeyRange.bound(`${prefixOf(markId)}H`, `${prefixOf(markId)}o`, false, true);

export function countedMarkKey(mark: Mark): string | null {
  const kind = countNoteOf(mark);
  if (!kind) return null;
  const letter = typeof mark.value.bookId === 'number' ? LETTERS[kind].toUpperCase() : LETTERS[kind];
  return `${prefixOf(mark.id)}${letter}${mark.value.bookId}`;
}

export function parseCountedMarkKey(key: string): { markId: string } & CountedMark {
  const colon = key.indexOf(':');
  const end = colon + 1 + Number(key.slice(0, colon));
  const letter = key[end]!;
  const bookId = key.slice(end + 1);
  return {
    markId: key.slice(colon + 1, end),
    kind: letter.toLowerCase() === 'n' ? 'notes' : 'highlights',
    bookId: letter === letter.toUpperCase() ? Number(bookId) : bookId,
  };
}

/**
 * Writes the key of a mark just put in `tx`, which must cover `countedMarks`.
 * `before` is the record it replaced (null: there was none); a writer that
 * did not read it leaves it out, and the mark's old key is looked for.
 */
export function writeCountedMark(tx: IDBTransaction, mark: Mark, before?: Mark | null): void {
  const store = tx.objectStore(COUNTED_MARKS);
  const key = countedMarkKey(mark);
  if (before === undefined) store.delete(rangeOf(mark.id));
  else {
    const old = before && countedMarkKey(before);
    if (old === key) return;
    if (old) store.delete(old);
  }
  if (key) store.put({ key });
}

/** The counted marks among `markIds`, by id. */
export async function readCountedMarks(tx: IDBTransaction, markIds: readonly string[]): Promise<Map<string, CountedMark | undefined>> {
  const store = tx.objectStore(COUNTED_MARKS);
  const found = await Promise.all(markIds.map((id) => idbRequest(store.getAllKeys(rangeOf(id))) as Promise<string[]>));
  return new Map(markIds.map((id, at) => [id, found[at]![0] === undefined ? undefined : parseCountedMarkKey(found[at]![0])]));
}

/** Every counted mark, without reading a mark. */
export async function readAllCountedMarks(tx: IDBTransaction): Promise<Array<{ markId: string } & CountedMark>> {
  return ((await idbRequest(tx.objectStore(COUNTED_MARKS).getAllKeys())) as string[]).map(parseCountedMarkKey);
}

export async function readNoteCounts(tx: IDBTransaction): Promise<Map<string | number, NoteCount>> {
  const counts = new Map<string | number, NoteCount>();
  for (const { bookId, kind } of await readAllCountedMarks(tx)) {
    const count = counts.get(bookId) ?? { notes: 0, highlights: 0 };
    count[kind]++;
    counts.set(bookId, count);
  }
  return counts;
}

/** Computes the keys of every stored mark: the schema upgrade that brings the store. */
export function countStoredMarks(tx: IDBTransaction): void {
  const request = tx.objectStore('marks').getAll();
  request.onsuccess = () => {
    const store = tx.objectStore(COUNTED_MARKS);
    for (const mark of request.result as Mark[]) {
      const key = countedMarkKey(mark);
      if (key) store.put({ key });
    }
  };
}
