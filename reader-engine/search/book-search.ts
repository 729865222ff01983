// Search over a whole book (or one section of it) as an asynchronous
// sequence; the page's event loop runs between sections.
import type { Book, Section } from '../model/index.ts';
import type { Matcher, SearchExcerpt, SearchHit } from './matcher.ts';

export interface BookSearchHit {
  cfi: string;
  excerpt: SearchExcerpt;
}

export interface BookSearchGroup {
  index: number;
  label: string;
  subitems: BookSearchHit[];
  /** The hits with their ranges, for drawing. */
  hits: SearchHit[];
}

export type BookSearchRecord = BookSearchHit | BookSearchGroup | { progress: number } | 'done';

export interface BookSearchOptions {
  query: string;
  /** Only this section. */
  index?: number;
  /** The CFI of a range in a section. */
  cfiOf(index: number, range: Range): string;
  /** The label of a section's table-of-contents entry. */
  labelOf?(index: number): string;
}

// Longest run of work between two turns of the event loop.
const SLICE_MS = 10;

// A message task runs after what the page already queued (input, timers)
// and, unlike a timer, is never clamped.
const yieldToLoop = (): Promise<void> =>
  new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

// A section that cannot be read has no hits; the rest of the book is still searched.
async function documentOf(section: Section, index: number): Promise<Document | null> {
  if (!section.createDocument) return null;
  try {
    return await section.createDocument();
  } catch (error) {
    console.warn(`Search: section ${index} could not be read`, error);
    return null;
  }
}

export async function* searchBook(book: Pick<Book, 'sections'>, matcher: Matcher, options: BookSearchOptions): AsyncGenerator<BookSearchRecord> {
  const { query, index, cfiOf } = options;
  const toHit = (i: number, hit: SearchHit): BookSearchHit => ({ cfi: cfiOf(i, hit.range), excerpt: hit.excerpt });
  if (index !== undefined) {
    const section = book.sections[index];
    const doc = section ? await documentOf(section, index) : null;
    if (doc) for (const hit of matcher(doc, query)) yield toHit(index, hit);
    yield 'done';
    return;
  }
  const { sections } = book;
  let sliceStart = performance.now();
  for (let i = 0; i < sections.length; i++) {
    const section = sections[i]!;
    const doc = await documentOf(section, i);
    const hits = doc ? [...matcher(doc, query)] : [];
    yield { progress: (i + 1) / sections.length };
    if (hits.length) yield { index: i, label: options.labelOf?.(i) ?? '', subitems: hits.map((hit) => toHit(i, hit)), hits };
    if (performance.now() - sliceStart >= SLICE_MS) {
      await yieldToLoop();
      sliceStart = performance.now();
    }
  }
  yield 'done';
}
