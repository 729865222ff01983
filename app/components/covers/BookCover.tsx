// A book's cover over its background; the placeholder carries the title.
import { useRef } from 'react';
import type { LibraryBook } from '@/core/db';
import { useLazyVisible } from './lazyVisible.ts';
import { useBookCoverImgSrc } from './useBookCoverImgSrc.ts';
import './covers.css';

const BOOK_EXTENSION = /\.(epub|pdf|txt|mobi|azw3?|fb2|cbz|docx|md)$/i;

export function BookCover({ book, preview = false }: { book: LibraryBook; preview?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const visible = useLazyVisible(ref, preview);
  const { src, onImgError, placeholderCover, demoBook } = useBookCoverImgSrc(book, { loadLocalCover: visible });
  // while a stored-image cover loads, only the background shows
  const showTitle = demoBook || src === placeholderCover;
  const title = String(book.title ?? '').replace(BOOK_EXTENSION, '');
  return (
    <div ref={ref} className="book-cover" data-testid="book-cover" data-placeholder={showTitle ? 'true' : 'false'}>
      {visible && src ? <img className="book-cover-img" src={src} alt="" draggable={false} onError={onImgError} /> : null}
      {showTitle ? (
        <span className="book-cover-title" style={{ WebkitLineClamp: preview ? 2 : 4 }}>
          {title}
        </span>
      ) : null}
    </div>
  );
}
