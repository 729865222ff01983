// Fills the shelf's slots with the sharing, add-menu and feedback features.
// Installed when the library layout's module loads, before its first render,
// so the slots never change between renders.
import { Button } from 'antd';
import { useState } from 'react';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import { useBookGroupStore } from '@/core/stores';
import { FeedbackDrawer, FeedbackEntry, useFeedbackUnread } from '@/app/feedback';
import { AddMenu } from './add-menu';
import { requestShare } from './share';
import { useShelfDialogStore } from './components/dialogStore.ts';
import { installShelfSlot, type ShareEntryProps } from './slots.ts';

function ShelfAddMenu() {
  const groupSelected = useBookGroupStore((s) => !!s.selectedId);
  const open = useShelfDialogStore((s) => s.open);
  return <AddMenu groupSelected={groupSelected} onCreateGroup={() => open({ kind: 'groupName', group: null })} />;
}

function ShareEntry({ books, onDone }: ShareEntryProps) {
  const { t } = useT();
  return (
    <Button
      type="text"
      size="small"
      data-testid="shelf-share"
      onClick={(event) => {
        event.stopPropagation();
        requestShare(books, onDone);
      }}
    >
      {t('common_share')}
    </Button>
  );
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
