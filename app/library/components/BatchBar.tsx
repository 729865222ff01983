// The bar of selection mode: act on every selected item at once.
import { Button } from 'antd';
import { isSampleBook, type ShelfBook } from '@/core/db';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import type { ShelfGroup } from '@/core/stores';
import { isGroupItem, shelfItemKey, type ShelfItem } from '../shelf/items.ts';
import { useShelfUiStore } from '../shelf/uiStore.ts';
import { shelfSlot } from '../slots.ts';
import { useShelfActions } from '../shelf/ShelfActionsProvider.tsx';

export function BatchBar({ items }: { items: readonly ShelfItem[] }) {
  const { t } = useT();
  const selected = useShelfUiStore((s) => s.selected);
  const { setSelected, clearSelection } = useShelfUiStore();
  const actions = useShelfActions();
  const guest = useAuth().isGuest;
  if (selected.size === 0) return null;
  const chosen = items.filter((item) => selected.has(shelfItemKey(item)));
  const groups = chosen.filter(isGroupItem) as ShelfGroup[];
  const books = chosen.filter((item): item is ShelfBook => !isGroupItem(item));
  const pinnable = chosen.filter((item) => isGroupItem(item) || !isSampleBook(item as ShelfBook));
  const unpin = pinnable.length > 0 && pinnable.every((item) => item.pinned);
  const Share = shelfSlot('shareEntry');
  const shareable = books.filter((b) => !isSampleBook(b));
  const coverable = chosen.length === 1 && books.length === 1 && !!books[0]!.bookId && !isSampleBook(books[0]!) && !guest;
  return (
    <div className="shelf-batch-bar" data-testid="shelf-batch-bar">
      <span className="shelf-batch-count">{selected.size}</span>
      <Button onClick={() => setSelected(items.map(shelfItemKey))}>{t('common_select_all')}</Button>
      {Share && shareable.length > 0 ? <Share books={shareable} onDone={clearSelection} /> : null}
      <Button disabled={groups.length > 0 || books.length === 0} onClick={() => actions.openDialog('group', books)}>
        {t('library_collection_move')}
      </Button>
      <Button
        disabled={!coverable}
        data-testid="shelf-batch-cover"
        onClick={() => {
          actions.openDialog('cover', books[0]!);
          clearSelection();
        }}
      >
        {t('library_cover_edit')}
      </Button>
      <Button
        disabled={pinnable.length === 0}
        data-testid="shelf-batch-pin"
        onClick={async () => {
          if (await actions.handleBatchBookPin(pinnable, !unpin)) clearSelection();
        }}
      >
        {t(unpin ? 'library_unpin' : 'library_pin')}
      </Button>
      <Button
        danger
        data-testid="shelf-batch-delete"
        onClick={() => void actions.handleBatchBookDeleteWithConfirm(books, groups)}
      >
        {t('common_delete')}
      </Button>
      <Button type="text" onClick={clearSelection}>
        {t('common_cancel')}
      </Button>
    </div>
  );
}
