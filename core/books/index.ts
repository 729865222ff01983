// The helpers that name, picture, show and relate the shelf's books.
export {
  bookDirOf,
  bookFileName,
  findBookFile,
  coverPathOf,
  bookKeyOf,
  configPathOf,
  defaultBookConfig,
  type BookConfig,
  type BookFileSystem,
} from './files.ts';
export { defaultCoverOf, safeCoverUrl, coverUrlOf, coverImageSrcOf } from './covers.ts';
export { displayTitleOf, localizedText, formatAuthors, type LocalizedValue } from './display.ts';
export { findCounterpartBook, hasCounterpartWithOtherFile, booksMatching, bookFamily } from './related.ts';
export { normalizeId, sameId } from '@/core/utils/index.ts';
export { bookmarkSyncRecord, type BookmarkSyncRecord } from '@/core/db/index.ts';
