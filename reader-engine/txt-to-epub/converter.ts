// Plain-text books become small EPUB books, one chapter per heading found,
// with a map from each chapter to its offset in the text.
import { partialFileDigest } from './digest.ts';
import type { TxtChapterEntry } from '../book/index.ts';
import { bookLanguageOf, extractAuthor, extractBookTitle } from './book-info.ts';
import { extractChapters, type BookInfo, type TxtChapter } from './chapters.ts';
import { decodeText, type DecodeLog } from './encoding.ts';
import { createEpub } from './epub-writer.ts';

export interface ConversionRequest {
  file: Blob & { name?: string };
  author?: string;
  language?: string;
}

export interface ConversionResult {
  file: File;
  bookTitle: string;
  chapterCount: number;
  language: string;
  chapterCharMap: TxtChapterEntry[];
}

const SEGMENT_GAPS = [8, 7, 6];
const LINES_PER_FALLBACK_CHAPTER = 100;
const MIN_CONTENT = 60;

// The widest split that still finds more than one chapter.
function chaptersOf(text: string, language: string): TxtChapter[] {
  let chapters: TxtChapter[] = [];
  for (const linesBetweenSegments of SEGMENT_GAPS) {
    chapters = extractChapters(text, { language }, { linesBetweenSegments, fallbackParagraphsPerChapter: LINES_PER_FALLBACK_CHAPTER });
    if (chapters.length > 1) break;
  }
  return chapters;
}

const isKept = (chapter: TxtChapter) => chapter.isVolume || chapter.content.length >= MIN_CONTENT;

const mapOf = (chapters: readonly TxtChapter[]): TxtChapterEntry[] =>
  chapters.map((chapter, chapterIndex) => ({ chapterIndex, charOffset: chapter.charOffset, length: chapter.text.length }));

export interface ConverterOptions {
  /** Told when a damaged text was read with replacement characters. */
  log?: DecodeLog;
}

export class TxtToEpubConverter {
  readonly #log: DecodeLog | undefined;

  constructor({ log }: ConverterOptions = {}) {
    this.#log = log;
  }

  async convert({ file, author, language }: ConversionRequest): Promise<ConversionResult> {
    const text = decodeText(new Uint8Array(await file.arrayBuffer()), this.#log);
    const bookTitle = extractBookTitle(file.name ?? '');
    const info: BookInfo = {
      bookTitle,
      author: extractAuthor(text, author ?? ''),
      language: language || bookLanguageOf(text),
      identifier: await partialFileDigest(file),
    };
    const found = chaptersOf(text, info.language);
    if (found.length === 0) throw new Error('No chapters detected.');
    const kept = found.filter(isKept);
    // Short books are kept whole rather than emptied.
    const chapters = kept.length > 0 ? kept : found;
    const epub = await createEpub(chapters, info);
    return {
      file: new File([epub as Uint8Array<ArrayBuffer>], `${bookTitle}.epub`, { type: 'application/epub+zip' }),
      bookTitle,
      chapterCount: chapters.length,
      language: info.language,
      chapterCharMap: mapOf(chapters),
    };
  }
}

/** The chapter map alone, for a book stored without one. */
export function buildTxtChapterMap(text: string, language: string): TxtChapterEntry[] {
  return mapOf(chaptersOf(text.trim(), language).filter(isKept));
}
