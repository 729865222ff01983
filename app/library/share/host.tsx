// One share flow at a time, held by the page that mounts the host: the menu
// or bar that asked for it may be gone (menu closed, selection cleared)
// before it ends.
import { useEffect } from 'react';
import { create } from 'zustand';
import type { ShelfBook } from '@/core/db';
import { useShareDisclaimer } from './SharePanel.tsx';

interface ShareRequest {
  books: ShelfBook[];
  onDone?(): void;
}

const useShareRequest = create<{ request: ShareRequest | null }>(() => ({ request: null }));

/** Starts sharing these books: the disclaimer first, unless it was ticked away, then the panel. */
export function requestShare(books: readonly ShelfBook[], onDone?: () => void): void {
  useShareRequest.setState({ request: { books: [...books], onDone } });
}

/** The share disclaimer and panel for the current request; mounted once per page. */
export function ShareHost() {
  const request = useShareRequest((s) => s.request);
  const share = useShareDisclaimer(() => {
    const ended = useShareRequest.getState().request;
    useShareRequest.setState({ request: null });
    ended?.onDone?.();
  });
  useEffect(() => {
    if (request) share.setOpen(true);
    // Only a new request opens the flow.
  }, [request]);
  return request ? <>{share.renderPanel(request.books)}</> : null;
}
