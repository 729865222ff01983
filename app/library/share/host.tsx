// One share flow at a time, held by the page that mounts the host: the menu
// or bar that asked for it may be gone (menu closed, selection cleared)
// before it ends.
import { Suspense } from 'react';
import { create } from 'zustand';
import type { ShelfBook } from '@/core/db';
import { lazyLoaded } from '@/core/utils';

interface ShareRequest {
  books: ShelfBook[];
  onDone?(): void;
}

const useShareRequest = create<{ request: ShareRequest | null }>(() => ({ request: null }));

const ShareFlow = lazyLoaded(() => import('./ShareFlow.tsx'));

/** Starts sharing these books: the disclaimer first, unless it was ticked away, then the panel. */
export function requestShare(books: readonly ShelfBook[], onDone?: () => void): void {
  useShareRequest.setState({ request: { books: [...books], onDone } });
}

function endShare() {
  const ended = useShareRequest.getState().request;
  useShareRequest.setState({ request: null });
  ended?.onDone?.();
}

/** The share disclaimer and panel for the current request; mounted once per page. */
export function ShareHost() {
  const request = useShareRequest((s) => s.request);
  // Nothing shows until the flow's code is there; it then opens as it always did.
  return request ? (
    <Suspense fallback={null}>
      <ShareFlow books={request.books} onClosed={endShare} />
    </Suspense>
  ) : null;
}
