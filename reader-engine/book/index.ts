// The book object and the PDF password cache, which the opener's callers meet.
export * from '../model/index.ts';

// Opening a book file, telling its format, and reading its position helpers.
export { BookOpener, type BookOpenerOptions, type OpenedBook } from './opener.ts';
export { preloadReaderModules, type PdfPasswordAsker } from './readers.ts';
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
export { baseNameOfPath } from './files.ts';
export {
  getDocumentDirection,
  directionOfWritingMode,
  currentPageNumber,
  formatFileSize,
  type DocumentDirection,
} from './display.ts';
export { txtCharOffsetFromCfi, txtChapterCfis, type TxtChapterEntry } from './txt-locators.ts';
