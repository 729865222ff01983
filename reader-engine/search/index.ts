export { searchMatcher, sensitivityOf } from './matcher.ts';
export type { Matcher, SearchExcerpt, SearchHit, SearchOptions, TextWalker } from './matcher.ts';
export { searchBook } from './book-search.ts';
export type { BookSearchGroup, BookSearchHit, BookSearchOptions, BookSearchRecord } from './book-search.ts';
