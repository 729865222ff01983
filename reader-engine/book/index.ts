export type { Book, BookMetadata, Section, TocItem, ResolvedTarget, ZipLoader } from './types.ts';
export { PDF_PASSWORD_CANCELLED, pdfPasswordCache, setPdfPassword, getPdfPassword, clearPdfPassword, isPdfPasswordError } from './pdf-password.ts';

// Opening a book file, and the helpers that name, picture and relate books.
export { BookOpener, type BookOpenerOptions, type OpenedBook } from './opener.ts';
export type { PdfPasswordAsker } from './readers.ts';
export {
  BookFormatExtensions,
  UnsupportedBookFormatError,
  isZip,
  isPDF,
  isCBZ,
  isFB2,
  isFBZ,
  type BookFormat,
} from './formats.ts';
export {
  bookDirOf,
  bookFileName,
  findBookFile,
  coverPathOf,
  bookKeyOf,
  configPathOf,
  baseNameOfPath,
  defaultBookConfig,
  type BookConfig,
  type BookFileSystem,
} from './files.ts';
export { defaultCoverOf, safeCoverUrl, coverUrlOf, coverImageSrcOf } from './covers.ts';
export {
  displayTitleOf,
  localizedText,
  formatAuthors,
  getDocumentDirection,
  directionOfWritingMode,
  currentPageNumber,
  formatFileSize,
  normalizeId,
  sameId,
  type DocumentDirection,
} from './display.ts';
export { findCounterpartBook, hasCounterpartWithOtherFile, booksMatching, bookFamily } from './related.ts';
export { txtCharOffsetFromCfi, txtChapterCfis, type TxtChapterEntry } from './txt-locators.ts';
export { bookmarkSyncRecord, type BookmarkSyncRecord } from '../../core/db/index.ts';
