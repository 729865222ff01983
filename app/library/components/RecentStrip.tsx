// The recently read books above the grid.
import { useEffect, useRef, useState } from 'react';
import type { ShelfBook } from '@/core/db';
import { isBookOpenable } from '@/core/stores';
import { BookCover } from '@/app/components/covers';

const LIMIT = 8;

export function recentBooks(library: readonly ShelfBook[], guest: boolean): ShelfBook[] {
  const latest = new Map<string, ShelfBook>();
  const timeOf = (b: ShelfBook) => Number(guest ? b.updatedAt : b.lastReadAt) || 0;
  for (const book of library) {
    if (book.sourceBookId || !isBookOpenable(book)) continue;
    const progress = Array.isArray(book.progress) ? (book.progress as unknown[]) : null;
    const fraction = book.fraction ?? 0;
    const partlyRead = guest
      ? (progress !== null && progress[0] != null && progress[0] !== progress[1]) || (fraction > 0 && fraction < 1)
      : !!book.lastReadAt;
    if (!partlyRead) continue;
    const key = book.bookId ?? book.hash;
    const known = latest.get(key);
    if (!known || timeOf(book) > timeOf(known)) latest.set(key, book);
  }
  return [...latest.values()].sort((a, b) => timeOf(b) - timeOf(a)).slice(0, LIMIT);
}

export function RecentStrip({ books, onOpen }: { books: readonly ShelfBook[]; onOpen(book: ShelfBook): void }) {
  const strip = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setEdges({ left: el.scrollLeft > 0, right: el.scrollLeft + el.clientWidth < el.scrollWidth - 1 });
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const resize = new ResizeObserver(measure);
    resize.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      resize.disconnect();
    };
  }, [books]);
  if (books.length === 0) return null;
  const by = (direction: number) => strip.current?.scrollBy({ left: direction * strip.current.clientWidth, behavior: 'smooth' });
  return (
    <div className="shelf-recent" data-testid="shelf-recent">
      {edges.left ? (
        <button type="button" className="shelf-recent-arrow left" aria-label="‹" onClick={() => by(-1)}>
          ‹
        </button>
      ) : null}
      <div ref={strip} className="shelf-recent-strip">
        {books.map((book) => (
          <button key={book.localId ?? book.hash} type="button" className="shelf-recent-book" title={book.title} onClick={() => onOpen(book)}>
            <BookCover book={book} preview />
          </button>
        ))}
      </div>
      {edges.right ? (
        <button type="button" className="shelf-recent-arrow right" aria-label="›" onClick={() => by(1)}>
          ›
        </button>
      ) : null}
    </div>
  );
}
