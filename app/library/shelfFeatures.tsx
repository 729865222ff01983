// Fills the shelf's slots with the sharing, add-menu and feedback features.
// Installed when the library layout's module loads, before its first render,
// so the slots never change between renders.
import { Button } from 'antd';
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { useAuth } from '@/core/auth';
import type { ShelfBook } from '@/core/db';
import { useT } from '@/core/i18n';
import { useBookGroupStore } from '@/core/stores';
import { FeedbackDrawer, FeedbackEntry, useFeedbackUnread } from '@/app/feedback';
import { AddMenu } from './add-menu';
import { useShareDisclaimer } from './share';
import { useShelfDialogStore } from './components/dialogStore.ts';
import { installShelfSlot, type ShareEntryProps } from './slots.ts';

function ShelfAddMenu() {
  const groupSelected = useBookGroupStore((s) => !!s.selectedId);
  const open = useShelfDialogStore((s) => s.open);
  return <AddMenu groupSelected={groupSelected} onCreateGroup={() => open({ kind: 'groupName', group: null })} />;
}

// One share flow at a time, held by the layout: a card menu or the batch bar
// that asked for it may be gone (menu closed, selection cleared) before it ends.
interface ShareRequest {
  books: ShelfBook[];
  onDone(): void;
}
const useShareRequest = create<{ request: ShareRequest | null }>(() => ({ request: null }));

function ShareEntry({ books, onDone }: ShareEntryProps) {
  const { t } = useT();
  return (
    <Button
      type="text"
      size="small"
      data-testid="shelf-share"
      onClick={(event) => {
        event.stopPropagation();
        useShareRequest.setState({ request: { books: [...books], onDone } });
      }}
    >
      {t('common_share')}
    </Button>
  );
}

/** The share disclaimer and panel for the current request; mounted once in the library layout. */
export function ShareHost() {
  const request = useShareRequest((s) => s.request);
  const share = useShareDisclaimer(() => {
    const ended = useShareRequest.getState().request;
    useShareRequest.setState({ request: null });
    ended?.onDone();
  });
  useEffect(() => {
    if (request) share.setOpen(true);
    // Only a new request opens the flow.
  }, [request]);
  return request ? <>{share.renderPanel(request.books)}</> : null;
}

function ShelfFeedbackEntry({ collapsed }: { collapsed: boolean }) {
  const { isGuest } = useAuth();
  const [open, setOpen] = useState(false);
  const count = useFeedbackUnread(!isGuest);
  return (
    <>
      <FeedbackEntry count={count} collapsed={collapsed} active={open} onOpen={() => setOpen(true)} />
      <FeedbackDrawer open={open} onClose={() => setOpen(false)} />
    </>
  );
}

installShelfSlot('headerAddMenu', ShelfAddMenu);
installShelfSlot('shareEntry', ShareEntry);
installShelfSlot('feedbackEntry', ShelfFeedbackEntry);
