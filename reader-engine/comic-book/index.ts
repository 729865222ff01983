export { makeComicBook } from './comic-book.ts';
