// Book and category cards of the shelf grid, with their menu and marks.
import { Checkbox, Dropdown, Tooltip, type MenuProps } from 'antd';
import { memo } from 'react';
import { Icon } from '@/core/icons';
import { useAuth } from '@/core/auth';
import { isSampleBook, type ShelfBook } from '@/core/db';
import { useT } from '@/core/i18n';
import { isBookConverting, isConversionFailed, needsServerConversion, type ShelfGroup } from '@/core/stores';
import { BookCover, Spinner } from '@/app/components/covers';
import { showMessage } from '../shelf/actions.ts';
import { bookTransferKey, shelfItemKey, type ShelfItem } from '../shelf/items.ts';
import { readingProgressLabel } from '../shelf/sort.ts';
import { useShelfUiStore } from '../shelf/uiStore.ts';
import { shelfSlot } from '../slots.ts';
import { useShelfActions } from '../shelf/ShelfActionsProvider.tsx';
import { transferMark, useUploadProgressStore } from '../shelf/upload.ts';

function useItemMenu(item: ShelfItem): MenuProps['items'] {
  const { t } = useT();
  const actions = useShelfActions();
  const group = (item as ShelfGroup).type === 'group' ? (item as ShelfGroup) : null;
  const book = group ? null : (item as ShelfBook);
  const sample = !!book && isSampleBook(book);
  const guest = useAuth().isGuest;
  const Share = shelfSlot('shareEntry');
  const entries: MenuProps['items'] = [
    {
      key: 'rename',
      icon: <Icon name="rename" size={16} />,
      label: t('common_rename'),
      onClick: () => actions.openDialog('rename', item),
    },
  ];
  if (book) entries.push({ key: 'move', icon: <Icon name="move" size={16} />, label: t('library_collection_move'), onClick: () => actions.openDialog('group', [book]) });
  if (book && !sample && Share) entries.push({ key: 'share', icon: <Icon name="share" size={16} />, label: <Share books={[book]} onDone={() => {}} /> });
  if (!sample) {
    entries.push({
      key: 'pin',
      icon: <Icon name="pin" size={16} />,
      label: t(item.pinned ? 'library_unpin' : 'library_pin'),
      onClick: () => void actions.handleBookPin(item),
    });
  }
  if (book && !sample && !guest) {
    entries.push({ key: 'cover', icon: <Icon name="cover" size={16} />, label: t('library_cover_edit'), onClick: () => actions.openDialog('cover', book) });
  }
  entries.push({
    key: 'delete',
    icon: <Icon name="delete" size={16} />,
    danger: true,
    label: t('common_delete'),
    onClick: () => void (group ? actions.handleGroupDeleteWithConfirm(group) : actions.handleBookDeleteWithConfirm(book!)),
  });
  return entries;
}

function CardMenu({ item }: { item: ShelfItem }) {
  const { t } = useT();
  const { token } = useAuth();
  const items = useItemMenu(item);
  if (!token) {
    return (
      <button
        type="button"
        className="shelf-card-more"
        aria-label={t('auth_login_for_files')}
        onClick={(e) => {
          e.stopPropagation();
          showMessage('warning', t('auth_login_for_files'));
        }}
      >
        <Icon name="more" />
      </button>
    );
  }
  // The menu renders in a portal, but its clicks still bubble to the card in React's tree.
  return (
    <span className="shelf-card-menu" onClick={(e) => e.stopPropagation()}>
      <Dropdown trigger={['click']} menu={{ items }}>
        <button type="button" className="shelf-card-more" data-testid="shelf-card-more" aria-label={t('common_more')}>
          <Icon name="more" />
        </button>
      </Dropdown>
    </span>
  );
}

/** The retry mark of a book whose upload failed, and the transfer mark beside the percent. */
function UploadRetry({ book, percent }: { book: ShelfBook; percent: number | undefined }) {
  const { t } = useT();
  const { handleBookUpload } = useShelfActions();
  const busy = percent !== undefined && percent >= 0 && percent < 100;
  return (
    <Tooltip title={t(busy ? 'library_upload_in_progress' : 'library_upload_failed')}>
      <button
        type="button"
        className="shelf-card-upload-failed"
        data-testid="shelf-upload-retry"
        aria-label={t(busy ? 'library_upload_in_progress' : 'library_upload_failed')}
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          void handleBookUpload(book);
        }}
      >
        {busy ? <Spinner /> : '!'}
      </button>
    </Tooltip>
  );
}

function TransferBadge({ book, percent, signedIn }: { book: ShelfBook; percent: number | undefined; signedIn: boolean }) {
  const { t } = useT();
  const { handleBookUpload } = useShelfActions();
  const mark = transferMark(book, percent, signedIn);
  if (!mark) return null;
  if (mark === 'failed') {
    return (
      <button
        type="button"
        className="shelf-card-transfer"
        data-testid="shelf-transfer-mark"
        data-mark="failed"
        title={t('library_upload_failed')}
        onClick={(e) => {
          e.stopPropagation();
          void handleBookUpload(book);
        }}
      >
        <Icon name="warning" />
      </button>
    );
  }
  return (
    <span className="shelf-card-transfer" data-testid="shelf-transfer-mark" data-mark={mark} title={mark === 'uploading' ? t('library_upload_in_progress') : undefined}>
      {mark === 'uploading' ? `${Math.round(percent ?? 0)}%` : <Icon name="check" />}
    </span>
  );
}

function SelectBox({ itemKey }: { itemKey: string }) {
  const checked = useShelfUiStore((s) => s.selected.has(itemKey));
  const toggle = useShelfUiStore((s) => s.toggleSelected);
  return (
    <span className="shelf-card-check" data-checked={checked ? 'true' : 'false'} onClick={(e) => e.stopPropagation()}>
      <Checkbox checked={checked} onChange={() => toggle(itemKey)} data-testid="shelf-card-check" />
    </span>
  );
}

export const BookCard = memo(function BookCard({ book, onOpen }: { book: ShelfBook; onOpen(book: ShelfBook): void }) {
  const { t } = useT();
  const key = shelfItemKey(book);
  const selecting = useShelfUiStore((s) => s.selected.size > 0);
  const fetching = useShelfUiStore((s) => s.fetching.has(bookTransferKey(book)));
  const failed = isConversionFailed(book);
  const converting = !failed && (needsServerConversion(book) || (isBookConverting(book) && !book.downloadedAt));
  const percent = readingProgressLabel(book);
  const upload = useUploadProgressStore((s) => s.progress[bookTransferKey(book)]);
  const { isGuest } = useAuth();
  return (
    <div
      className="shelf-card"
      data-testid="shelf-book"
      data-key={key}
      data-title={book.title ?? ''}
      role="button"
      tabIndex={0}
      onClick={() => onOpen(book)}
      onKeyDown={(e) => (e.key === 'Enter' ? onOpen(book) : undefined)}
    >
      <div className="shelf-card-cover">
        <BookCover book={book} />
        {fetching ? (
          <span className="shelf-card-overlay" data-testid="shelf-book-fetching">
            <Spinner />
          </span>
        ) : null}
        {converting ? (
          <Tooltip title={t('reader_pdf_converting')}>
            <span className="shelf-card-overlay">
              <Spinner />
            </span>
          </Tooltip>
        ) : null}
        {book.cloudSyncFailed && !converting && !failed ? <UploadRetry book={book} percent={upload} /> : null}
        {book.pinned && !selecting && !isSampleBook(book) ? <span className="shelf-card-pin" data-testid="shelf-pin-badge" aria-label={t('library_pin')} /> : null}
        <SelectBox itemKey={key} />
      </div>
      <div className="shelf-card-title" title={book.title}>
        {book.title}
      </div>
      <div className="shelf-card-meta">
        <span className="shelf-card-author">{failed ? t('common_transform_failed') : book.author || t('common_unknown')}</span>
        {!failed && !converting && percent ? <span className="shelf-card-percent">{percent}</span> : null}
        {!failed && !converting && !book.cloudSyncFailed ? <TransferBadge book={book} percent={upload} signedIn={!isGuest} /> : null}
        <CardMenu item={book} />
      </div>
    </div>
  );
});

export const GroupCard = memo(function GroupCard({ group, onOpen }: { group: ShelfGroup; onOpen(group: ShelfGroup): void }) {
  const selecting = useShelfUiStore((s) => s.selected.size > 0);
  return (
    <div className="shelf-card shelf-group-card" data-testid="shelf-group" data-title={group.title} role="button" tabIndex={0} onClick={() => onOpen(group)}>
      <div className="shelf-card-cover shelf-group-covers">
        {group.books.slice(0, 4).map((book) => (
          <span key={book.localId ?? book.hash} className="shelf-group-cover">
            <BookCover book={book} preview />
          </span>
        ))}
        {group.pinned && !selecting ? <span className="shelf-card-pin" data-testid="shelf-pin-badge" /> : null}
        <SelectBox itemKey={group.groupId} />
      </div>
      <div className="shelf-card-title">{group.title}</div>
      <div className="shelf-card-meta">
        <span className="shelf-card-author">{group.books.length}</span>
        <CardMenu item={group} />
      </div>
    </div>
  );
});
