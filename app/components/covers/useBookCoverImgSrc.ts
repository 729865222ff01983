// Which picture a book's cover shows: the service's, then one made from the
// book file, then the placeholder; each failure moves one step down.
import { useEffect, useMemo, useState } from 'react';
import { coverUrlOf, defaultCoverOf } from '@/core/books';
import { isSampleBook, type LibraryBook } from '@/core/db';
import { sharedCoverCache } from './CoverResourceCache.ts';
import { useRemoteImage } from './useRemoteImage.ts';

export interface LocalCoverSource {
  /** A number that tells one local book service from another. */
  id: number;
  generateCoverImageResource(book: LibraryBook): Promise<{ url: string; bytes: number }>;
}

let localSource: (() => Promise<LocalCoverSource | null>) | null = null;

/** Where local covers come from; set once by the shelf page. */
export function setLocalCoverSource(source: (() => Promise<LocalCoverSource | null>) | null): void {
  localSource = source;
}

export const NO_LOCAL_COVER = 'No local cover';

export interface CoverChoice {
  src: string;
  onImgError(): void;
  placeholderCover: string;
  demoBook: boolean;
}

const localKey = (id: number, book: LibraryBook) =>
  [id, book.bookId, book.hash, book.sourceBookId, book.remoteCoverImageUrl, book.coverImageUrl].map((v) => v ?? '').join('|');

export function useBookCoverImgSrc(book: LibraryBook, { loadLocalCover = true } = {}): CoverChoice {
  const demoBook = isSampleBook(book);
  const placeholderCover = defaultCoverOf(book);
  const remote = demoBook ? null : coverUrlOf(book.remoteCoverImageUrl);
  const resetKey = [book.hash, book.remoteCoverImageUrl, book.coverImageUrl].join('|');
  const [failed, setFailed] = useState({ key: resetKey, remote: false, local: false });
  const marks = failed.key === resetKey ? failed : { key: resetKey, remote: false, local: false };
  const [local, setLocal] = useState<{ key: string; url: string } | null>(null);
  // A service address is fetched by the page (empty while it loads); local ones go to the image as they are, others fail.
  const remoteImage = useRemoteImage(remote && !marks.remote ? remote : null, loadLocalCover);
  useEffect(() => {
    if (remoteImage.failed) setFailed({ ...marks, remote: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [remoteImage.failed]);

  const wantLocal = !demoBook && (!remote || marks.remote) && !book.coverImageUrl && !marks.local && loadLocalCover;
  useEffect(() => {
    if (!wantLocal || !localSource) return;
    let live = true;
    let key: string | null = null;
    void localSource().then((source) => {
      if (!live || !source) return;
      key = localKey(source.id, book);
      const acquired = key;
      sharedCoverCache
        .acquire(acquired, async () => {
          const made = await source.generateCoverImageResource(book);
          if (!made.url) throw new Error(NO_LOCAL_COVER);
          return { url: made.url, bytes: made.bytes, owned: true };
        })
        .then(
          (value) => live && setLocal({ key: resetKey, url: value.url }),
          () => live && setFailed({ ...marks, local: true }),
        );
    });
    return () => {
      live = false;
      if (key) sharedCoverCache.release(key);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantLocal, resetKey, book.bookId, book.sourceBookId]);

  return useMemo(() => {
    let src = placeholderCover;
    let onImgError = () => {};
    if (demoBook) src = placeholderCover;
    else if (remote && !marks.remote) {
      src = remoteImage.src;
      onImgError = () => setFailed({ ...marks, remote: true });
    } else {
      const localUrl = local?.key === resetKey ? local.url : '';
      const url = localUrl || book.coverImageUrl || '';
      if (url && !marks.local) {
        src = url;
        onImgError = () => setFailed({ ...marks, local: true });
      }
    }
    return { src, onImgError, placeholderCover, demoBook };
  }, [placeholderCover, demoBook, remote, remoteImage.src, marks, local, resetKey, book.coverImageUrl]);
}
