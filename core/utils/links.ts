// Where a book on the shelf came from.

export interface BookSource {
  sourceUrl?: string | null;
  bookFile?: string | null;
  epubUrl?: string | null;
}

export function bookSourceUrl(book: BookSource): string | undefined {
  if (book.sourceUrl) return book.sourceUrl;
  return book.bookFile && book.bookFile !== book.epubUrl ? book.bookFile : undefined;
}
