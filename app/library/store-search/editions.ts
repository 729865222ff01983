// Which store edition stands for a recommended title: equal title and author
// first, else one whose title and author each contain, or lie within, the
// item's (a subtitle or a fuller name added on either side).
import type { StoreBook } from './types.ts';

/** Lower case, trimmed, only word characters, spaces and CJK ideographs. */
export function normaliseText(value: string | undefined): string {
  return (value ?? '')
    .toLowerCase()
    .replace(/[^\w\s\p{Script=Han}]/gu, '')
    .replace(/\s+/g, ' ')
    .trim();
}

const either = (a: string, b: string) => a.includes(b) || b.includes(a);

export function matchEdition(item: Pick<StoreBook, 'title' | 'author'>, editions: readonly StoreBook[]): StoreBook | null {
  const title = normaliseText(item.title);
  const author = normaliseText(item.author);
  if (!title) return null;
  const keyed = editions.map((edition) => ({ edition, title: normaliseText(edition.title), author: normaliseText(edition.author) }));
  const equal = keyed.find((e) => e.title === title && e.author === author);
  if (equal) return equal.edition;
  // An empty side would be contained in anything.
  const contained = keyed.find((e) => e.title && either(e.title, title) && (author ? !!e.author && either(e.author, author) : !e.author));
  return contained?.edition ?? null;
}
