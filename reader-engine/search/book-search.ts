// Search over a whole book (or one section of it) as an asynchronous
// sequence; the page's event loop runs between sections. Section texts read
// once are kept, so searching the same book again reads no document.
import type { Book, Section, SectionOutline } from '../model/index.ts';
import { offsetPath, type Path } from '../epubcfi/index.ts';
import type { Matcher, SearchExcerpt, SearchHit } from './matcher.ts';
import { outlineText, readSectionText, type BookTexts, type SectionText } from './section-text.ts';

export interface BookSearchHit {
  cfi: string;
  excerpt: SearchExcerpt;
}

export interface BookSearchGroup {
  index: number;
  label: string;
  subitems: BookSearchHit[];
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
  /** The book's kept section texts, filled as sections are read. */
  texts?: BookTexts;
  /** The CFI of a span of kept text, from the paths of its two ends. */
  textCfiOf?(index: number, start: Path, end: Path): string;
  /** Whether a document's text may be kept: its CFIs follow from its tree alone (asked also of a section's parsed source). */
  keepText?(doc: Document): boolean;
}

// Longest run of work between two turns of the event loop, about a frame:
// each turn costs the web view a few milliseconds.
const SLICE_MS = 16;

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

// A section that cannot be read has no hits; the rest of the book is still
// searched. With `outline`, a section that can gives the outline of its
// document, for its text alone.
async function documentOf(section: Section, index: number, outline?: (source: Document) => boolean): Promise<Document | SectionOutline | null> {
  try {
    if (outline && section.createOutline) return await section.createOutline(outline);
    return section.createDocument ? await section.createDocument() : null;
  } catch (error) {
    console.warn(`Search: section ${index} could not be read`, error);
    return null;
  }
}

const isOutline = (read: Document | SectionOutline): read is SectionOutline => 'bodyLang' in read;

export async function* searchBook(book: Pick<Book, 'sections' | 'readAhead'>, matcher: Matcher, options: BookSearchOptions): AsyncGenerator<BookSearchRecord> {
  const { query, index, cfiOf, texts, textCfiOf, keepText } = options;
  const matchText = matcher.text;
  const fromText = texts && matchText && textCfiOf ? { texts, matchText, textCfiOf } : null;
  const textHits = (i: number, text: SectionText): BookSearchHit[] =>
    [...fromText!.matchText(text, query)].map((hit) => ({
      cfi: fromText!.textCfiOf(i, offsetPath(text.paths[hit.startIndex]!, hit.startOffset), offsetPath(text.paths[hit.endIndex]!, hit.endOffset)),
      excerpt: hit.excerpt,
    }));
  const hitsOf = async (i: number): Promise<BookSearchHit[]> => {
    const kept = fromText?.texts.get(i);
    if (kept !== undefined) return kept ? textHits(i, kept) : [];
    const section = book.sections[i];
    const read = section ? await documentOf(section, i, fromText ? (source) => keepText?.(source) ?? true : undefined) : null;
    if (!read) {
      if (section) fromText?.texts.set(i, null);
      return [];
    }
    if (isOutline(read)) {
      const text = outlineText(read);
      fromText!.texts.set(i, text);
      return textHits(i, text);
    }
    const doc = read;
    if (fromText && (keepText?.(doc) ?? true)) {
      const text = readSectionText(doc);
      fromText.texts.set(i, text);
      return textHits(i, text);
    }
    return [...matcher(doc, query)].map((hit: SearchHit) => ({ cfi: cfiOf(i, hit.range), excerpt: hit.excerpt }));
  };
  if (index !== undefined) {
    for (const hit of await hitsOf(index)) yield hit;
    yield 'done';
    return;
  }
  const { sections } = book;
  // the sections still to be read are inflated off this thread meanwhile
  const unread = sections.map((_, i) => i).filter((i) => fromText?.texts.get(i) === undefined);
  const stopReading = unread.length ? book.readAhead?.(unread) : undefined;
  try {
    let sliceStart = performance.now();
    for (let i = 0; i < sections.length; i++) {
      const hits = await hitsOf(i);
      yield { progress: (i + 1) / sections.length };
      if (hits.length) yield { index: i, label: options.labelOf?.(i) ?? '', subitems: hits };
      if (performance.now() - sliceStart >= SLICE_MS) {
        await yieldToLoop();
        sliceStart = performance.now();
      }
    }
  } finally {
    stopReading?.();
  }
  yield 'done';
}
