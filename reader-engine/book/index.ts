export type { Book, BookMetadata, Section, TocItem, ResolvedTarget, ZipLoader } from './types.ts';
