// The notebook list: the service's counts, replaced by local ones for books
// whose notes this device holds.
import { getAllEntities, getCurrentDatabase, listLibraryBooks, runLocalTransaction, idbRequest } from '../db/index.ts';
import { ok, type Answer } from './answer.ts';

export type Notebook = Record<string, unknown> & { bookId?: string; noteCount?: number; underlineCount?: number };

export async function listNotebooks(): Promise<Answer<Notebook[]>> {
  const db = getCurrentDatabase();
  const [stored, shelf, marks] = await Promise.all([
    runLocalTransaction(db, ['checkpoints'], 'readonly', (tx) =>
      idbRequest(tx.objectStore('checkpoints').get('notebooks')) as Promise<{ value?: unknown } | undefined>,
    ),
    listLibraryBooks(db),
    getAllEntities(db, 'marks'),
  ]);
  const entries = new Map<string, Notebook>();
  const service = Array.isArray(stored?.value) ? (stored.value as Notebook[]) : [];
  service.forEach((entry, i) => entries.set(entry?.bookId ? String(entry.bookId) : `#${i}`, entry));
  const marked = new Set(marks.map((m) => m.value.bookId).filter((id): id is string => typeof id === 'string'));
  for (const book of shelf) {
    if (book.sourceBookId || !book.bookId || !marked.has(book.bookId)) continue;
    entries.set(book.bookId, { ...book, underlineCount: book.highlightCount });
  }
  return ok([...entries.values()].filter((e) => !!Number(e.noteCount) || !!Number(e.underlineCount)));
}
