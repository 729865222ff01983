// The reader's book begins to open as the route changes, beside the loading
// of the reader's code; the reader takes it when it gets there.
import { getAppService } from '@/core/appService';
import { useLibraryStore } from '@/core/stores';
import { firstBookKey } from './services/route.ts';
import { findShelfBook } from './services/shelf.ts';

let shown = '';
// Whether the reader still holds a book's document from an earlier visit: its
// book store says so once loaded; before that it holds none.
let holdsDocument: (key: string) => boolean = () => false;

export function tellHeldDocuments(check: (key: string) => boolean): void {
  holdsDocument = check;
}

/** Told every location the route view renders; a new reader location opens its book. */
export function followReaderRoute(path: string, search: string): void {
  const at = path === '/reader' ? `reader${search}` : '';
  if (at === shown) return;
  shown = at;
  if (at) openReaderBookAhead(search);
}

function openReaderBookAhead(search: string): void {
  const params = new URLSearchParams(search);
  if (params.has('forceReload')) return;
  const key = firstBookKey(params.get('ids'));
  const book = findShelfBook(useLibraryStore.getState().library, key);
  if (!book || book.deletedAt) return;
  // A book the reader still holds from an earlier visit opens from that.
  getAppService().then(
    (service) => {
      if (!holdsDocument(key)) service.openBookAhead(book);
    },
    () => {},
  );
}
