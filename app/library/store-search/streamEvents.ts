// The store streams' events as values: data is checked here, so a malformed
// event becomes an error that ends its subscription instead of a half-read
// result.
import type { StoreBook } from './types.ts';

export interface StoreStreamEvent {
  type: string;
  data?: string;
}

export class MalformedStreamData extends Error {
  constructor(event: string, detail: string) {
    super(`Malformed ${event} data: ${detail}`);
    this.name = 'MalformedStreamData';
  }
}

function json(event: StoreStreamEvent): unknown {
  try {
    return JSON.parse(event.data ?? '');
  } catch {
    throw new MalformedStreamData(event.type, 'not JSON');
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

const optionalText = (value: unknown) => (typeof value === 'string' ? value : typeof value === 'number' ? String(value) : undefined);

function toBook(value: unknown, event: string): StoreBook {
  if (!isRecord(value) || typeof value.title !== 'string') throw new MalformedStreamData(event, 'an item without a title');
  const book: StoreBook = { ...(value as unknown as StoreBook), title: value.title };
  delete book.ai;
  for (const key of ['author', 'cover', 's3Id', 'detailUrl', 'storeId', 'storeName', 'format', 'description', 'publisher', 'language', 'recommendedWords'] as const) {
    const text = optionalText(value[key]);
    if (text === undefined) delete book[key];
    else book[key] = text;
  }
  return book;
}

/** The books of a `BOOK` event: one item or a list. */
export function parseBooks(event: StoreStreamEvent): StoreBook[] {
  const value = json(event);
  return (Array.isArray(value) ? value : [value]).map((item) => toBook(item, event.type));
}

/** `AI_QUERY_RESULT`: recommended titles; the title is the id. */
export function parseAiResults(event: StoreStreamEvent): StoreBook[] {
  const value = json(event);
  if (!Array.isArray(value)) throw new MalformedStreamData(event.type, 'not a list');
  return value.map((item) => {
    const book = toBook(item, event.type);
    return { ...book, id: book.title, ai: true };
  });
}

/** `AI_QUERY_EXTRA`: the suggested searches. */
export function parseSuggestions(event: StoreStreamEvent): string[] {
  const value = json(event);
  if (!isRecord(value)) throw new MalformedStreamData(event.type, 'not an object');
  const list = value.suggestions ?? [];
  if (!Array.isArray(list)) throw new MalformedStreamData(event.type, 'suggestions is not a list');
  return list.filter((s): s is string => typeof s === 'string' && s.trim() !== '');
}

/** What the precise search has gathered: the books and the stores that answered. */
export interface PreciseProgress {
  books: StoreBook[];
  answered: ReadonlySet<string>;
  ended: boolean;
}

export const initialProgress = (): PreciseProgress => ({ books: [], answered: new Set(), ended: false });

/**
 * Folds one event of `/stores/books` (or the advanced search) into the
 * progress. The progress is changed in place: a search of 100 stores sends
 * thousands of events, and copying the list for each would be quadratic.
 */
export function reducePrecise(progress: PreciseProgress, event: StoreStreamEvent): PreciseProgress {
  if (progress.ended) return progress;
  if (event.type === 'END') {
    progress.ended = true;
    return progress;
  }
  if (event.type !== 'BOOK') return progress;
  const books = parseBooks(event);
  const answered = progress.answered as Set<string>;
  for (const book of books) {
    progress.books.push(book);
    answered.add(book.storeId || book.storeName || '');
  }
  return progress;
}

/** The counter's numbers: stores answered so far, never above the stores asked. */
export function storeCounter(progress: PreciseProgress, asked: number): { loaded: number; all: number } {
  return { loaded: Math.min(progress.answered.size, asked), all: asked };
}
