// Whole-book translations. They belong to the device, not to an account, so
// they always live in the guest database.
import { GUEST_DATABASE, idbRequest, runLocalTransaction } from '@/core/db/index.ts';

export interface TranslationBookRef {
  bookId: string;
  format?: string;
  title?: string;
  createTime?: number;
}

export interface TranslationSegment {
  segmentId: string;
  originalText: string;
  translation: Record<string, string>;
  createTime: number;
  updateTime: number;
}

export interface BookTranslation {
  hash: string;
  books: TranslationBookRef[];
  translations: Record<string, TranslationSegment>;
  createTime: number;
  updateTime: number;
}

export function getBookTranslation(hash: string): Promise<BookTranslation | null> {
  return runLocalTransaction(GUEST_DATABASE, ['bookTranslation'], 'readonly', async (tx) => {
    const found = (await idbRequest(tx.objectStore('bookTranslation').get(hash))) as BookTranslation | undefined;
    return found ?? null;
  });
}

function update(hash: string, change: (record: BookTranslation, now: number) => void): Promise<void> {
  return runLocalTransaction(GUEST_DATABASE, ['bookTranslation'], 'readwrite', async (tx) => {
    const store = tx.objectStore('bookTranslation');
    const now = Date.now();
    const stored = (await idbRequest(store.get(hash))) as BookTranslation | undefined;
    const record: BookTranslation = stored ?? { hash, books: [], translations: {}, createTime: now, updateTime: now };
    change(record, now);
    record.updateTime = now;
    await idbRequest(store.put(record));
  });
}

export function addBookTranslation(hash: string, book: TranslationBookRef): Promise<void> {
  return update(hash, (record, now) => {
    const at = record.books.findIndex((b) => b.bookId === book.bookId);
    const createTime = at >= 0 ? (record.books[at]!.createTime ?? now) : now;
    const entry = { ...book, createTime };
    if (at >= 0) record.books[at] = entry;
    else record.books.push(entry);
  });
}

export function addBookTranslationEntry(
  hash: string,
  segmentId: string,
  cfi: string,
  text: string,
  language = 'en',
  originalText = '',
): Promise<void> {
  return update(hash, (record, now) => {
    const stored = record.translations[cfi];
    record.translations[cfi] = {
      segmentId,
      originalText: originalText || stored?.originalText || '',
      translation: { ...(stored?.translation ?? {}), [language]: text },
      createTime: stored?.createTime ?? now,
      updateTime: now,
    };
  });
}

export function delBookTranslation(hash: string): Promise<void> {
  return runLocalTransaction(GUEST_DATABASE, ['bookTranslation'], 'readwrite', (tx) => idbRequest(tx.objectStore('bookTranslation').delete(hash)));
}
