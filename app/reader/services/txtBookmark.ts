// Where a text book's bookmark lies in its file: offsets in the text as the
// converter decodes it, so they agree with the chapter map's.
import { buildTxtChapterMap, decodeText } from '@/reader-engine/txt-to-epub';
import type { TxtChapterEntry } from '@/reader-engine/book';
import { txtBookmarkOffset } from './bookmarks.ts';

export interface TxtBookmarkPosition {
  charIndex: number;
  length: number;
  /** The chapter map, built from the text when the book had none. */
  map: TxtChapterEntry[];
  built: boolean;
}

export function txtBookmarkPosition(
  bytes: Uint8Array,
  text: string,
  chapterIndex: number,
  map: readonly TxtChapterEntry[] | null | undefined,
  language: string,
): TxtBookmarkPosition | null {
  const decoded = decodeText(bytes);
  const built = !map?.length;
  const chapters = built ? buildTxtChapterMap(decoded, language) : [...map!];
  const start = chapters.find((c) => c.chapterIndex === chapterIndex)?.charOffset ?? 0;
  // A chapter's offset is where its body starts; its heading, the first text of
  // its first page, lies between the previous chapter's text and that offset.
  const found = txtBookmarkOffset(decoded, text, start) ?? txtBookmarkOffset(decoded, text, previousChapterEnd(chapters, start));
  return found ? { ...found, map: chapters, built } : null;
}

function previousChapterEnd(chapters: readonly TxtChapterEntry[], start: number): number {
  let end = 0;
  for (const c of chapters) if (c.charOffset < start) end = Math.max(end, c.charOffset + c.length);
  return Math.min(end, start);
}
