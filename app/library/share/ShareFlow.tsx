// The disclaimer and panel of one share request, loaded when a share is
// first asked for: the shelf draws without them.
import { useEffect } from 'react';
import type { ShelfBook } from '@/core/db';
import { useShareDisclaimer } from './SharePanel.tsx';

export interface ShareFlowProps {
  books: ShelfBook[];
  onClosed(): void;
}

export default function ShareFlow({ books, onClosed }: ShareFlowProps) {
  const share = useShareDisclaimer(onClosed);
  useEffect(() => {
    share.setOpen(true);
    // Only a new request opens the flow.
  }, [books]);
  return <>{share.renderPanel(books)}</>;
}
