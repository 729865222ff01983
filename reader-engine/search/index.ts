export { searchMatcher, sensitivityOf } from './matcher.ts';
export type { Matcher, PlainText, SearchExcerpt, SearchHit, SearchOptions, TextHit, TextWalker } from './matcher.ts';
export { searchBook } from './book-search.ts';
export type { BookSearchGroup, BookSearchHit, BookSearchOptions, BookSearchRecord } from './book-search.ts';
export { readSectionText } from './section-text.ts';
export type { BookTexts, SectionText } from './section-text.ts';
