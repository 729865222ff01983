// The shelf's dialogs: rename a book, name a category, move to a category, delete.
import { Button, Checkbox, Input, Modal } from 'antd';
import { useState } from 'react';
import { useT } from '@/core/i18n';
import { useLibraryStore } from '@/core/stores';
import { BookCover } from '@/app/components/covers';
import { groupNamesExcept } from '../shelf/actions.ts';
import { useShelfActions } from '../shelf/ShelfActionsProvider.tsx';
import { limitBookName } from '../shelf/names.ts';
import { useShelfUiStore } from '../shelf/uiStore.ts';
import { CoverDialog } from './CoverDialog.tsx';
import { useShelfDialogStore, type ShelfDialog } from './dialogStore.ts';

type Of<K extends ShelfDialog['kind']> = Extract<ShelfDialog, { kind: K }>;

function RenameDialog({ dialog }: { dialog: Of<'rename'> }) {
  const { t } = useT();
  const { handleBookRename } = useShelfActions();
  const close = useShelfDialogStore((s) => s.close);
  const [name, setName] = useState(dialog.book.title ?? '');
  const [busy, setBusy] = useState(false);
  const value = limitBookName(name);
  return (
    <Modal
      open
      title={t('common_rename')}
      okButtonProps={{ disabled: !value, loading: busy, 'data-testid': 'shelf-dialog-ok' } as never}
      onCancel={close}
      onOk={async () => {
        setBusy(true);
        if (await handleBookRename(dialog.book, value)) close();
        setBusy(false);
      }}
    >
      <Input value={name} placeholder={t('library_rename_hint')} onChange={(e) => setName(limitBookName(e.target.value) === e.target.value.trim() ? e.target.value : limitBookName(e.target.value))} />
    </Modal>
  );
}

function GroupNameDialog({ dialog }: { dialog: Of<'groupName'> }) {
  const { t } = useT();
  const { handleGroupNameSave } = useShelfActions();
  const close = useShelfDialogStore((s) => s.close);
  const groups = useLibraryStore((s) => s.groups);
  const [name, setName] = useState(dialog.group?.title ?? '');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    const trimmed = name.trim();
    if (groupNamesExcept(groups, dialog.group?.groupId).includes(trimmed)) {
      setError(t('library_collection_name_exists'));
      return;
    }
    setBusy(true);
    try {
      const saved = await handleGroupNameSave(dialog.group?.groupId ?? null, trimmed);
      if (saved) {
        close();
        dialog.onCreated?.(saved);
      }
    } catch {
      // errors leave the dialog open and say nothing
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      title={t(dialog.group ? 'common_rename' : 'library_collection_new')}
      okButtonProps={{ disabled: !name.trim(), loading: busy, 'data-testid': 'shelf-dialog-ok' } as never}
      onCancel={close}
      onOk={submit}
    >
      <Input
        value={name}
        maxLength={50}
        data-testid="group-name-input"
        status={error ? 'error' : undefined}
        onChange={(e) => {
          setName(e.target.value);
          setError('');
        }}
      />
      {error ? (
        <div className="shelf-dialog-error" role="alert">
          {error}
        </div>
      ) : null}
    </Modal>
  );
}

function MoveDialog({ dialog }: { dialog: Of<'move'> }) {
  const { t } = useT();
  const { handleBookGroup } = useShelfActions();
  const { close, open } = useShelfDialogStore();
  const groups = useLibraryStore((s) => s.groups);
  const [chosen, setChosen] = useState<string | null>(dialog.books[0]?.groupId ? String(dialog.books[0].groupId) : null);
  const anyGrouped = dialog.books.some((b) => !!b.groupId);
  return (
    <Modal
      open
      title={t('library_collection_select')}
      onCancel={close}
      footer={[
        <Button key="new" onClick={() => open({ kind: 'groupName', group: null, onCreated: (g) => setChosen(g.groupId) })}>
          {t('library_collection_new')}
        </Button>,
        <Button
          key="save"
          type="primary"
          data-testid="shelf-dialog-ok"
          disabled={chosen === null && !anyGrouped}
          onClick={async () => {
            if (await handleBookGroup(dialog.books, chosen ?? '')) {
              useShelfUiStore.getState().clearSelection();
              close();
            }
          }}
        >
          {t('common_save')}
        </Button>,
      ]}
    >
      <ul className="shelf-group-choices">
        {groups.length === 0 ? <li className="shelf-group-empty">{t('library_collection_empty')}</li> : null}
        {anyGrouped ? (
          <li>
            <label>
              <input type="radio" checked={chosen === ''} onChange={() => setChosen('')} /> {t('library_collection_remove')}
            </label>
          </li>
        ) : null}
        {groups.map((g) => (
          <li key={g.groupId}>
            <label>
              <input type="radio" checked={chosen === g.groupId} onChange={() => setChosen(g.groupId)} /> {g.title}
            </label>
          </li>
        ))}
      </ul>
    </Modal>
  );
}

function deleteTexts({ mode, shared }: Of<'delete'>): { title: string; body: string } {
  if (shared.length > 0) return { title: 'library_delete_title', body: mode === 'book' ? 'share_delete_shared_confirm' : 'share_delete_shared_multi_confirm' };
  if (mode === 'group') return { title: 'library_collection_delete_confirm', body: 'library_collection_delete_with_books' };
  if (mode === 'book') return { title: 'library_delete_title', body: 'library_delete_permanent' };
  return { title: 'library_batch_delete_title', body: 'library_batch_delete_confirm' };
}

function DeleteDialog({ dialog }: { dialog: Of<'delete'> }) {
  const { t } = useT();
  const { handleBookDelete, handleBatchBookDelete } = useShelfActions();
  const close = useShelfDialogStore((s) => s.close);
  const [skip, setSkip] = useState(false);
  const [busy, setBusy] = useState(false);
  const { title, body } = deleteTexts(dialog);
  const many = dialog.shared.length > 0 && dialog.mode !== 'book';
  return (
    <Modal
      open
      width={dialog.shared.length > 0 ? 500 : undefined}
      title={t(title)}
      okText={t('common_delete')}
      okButtonProps={{ danger: true, loading: busy, 'data-testid': 'shelf-dialog-ok' } as never}
      onCancel={close}
      onOk={async () => {
        setBusy(true);
        const keep = skip ? new Set(dialog.shared.map((b) => b.bookId!)) : undefined;
        const single = dialog.mode === 'book' && dialog.books.length === 1 ? dialog.books[0] : undefined;
        const done = single ? await handleBookDelete(single) : await handleBatchBookDelete({ books: dialog.books, groups: dialog.groups, keep });
        setBusy(false);
        if (done) {
          useShelfUiStore.getState().clearSelection();
          close();
        }
      }}
    >
      <p data-testid="shelf-delete-text">{t(body, { count: dialog.books.length })}</p>
      {many ? (
        <>
          <ul className="shelf-delete-shared">
            {dialog.shared.map((b) => (
              <li key={b.localId}>
                <span className="shelf-delete-shared-cover">
                  <BookCover book={b} preview />
                </span>
                {b.title}
              </li>
            ))}
          </ul>
          <Checkbox checked={skip} onChange={(e) => setSkip(e.target.checked)} data-testid="shelf-skip-shared">
            {t('share_skip_files')}
          </Checkbox>
        </>
      ) : null}
    </Modal>
  );
}

function One({ dialog }: { dialog: ShelfDialog }) {
  switch (dialog.kind) {
    case 'rename':
      return <RenameDialog dialog={dialog} />;
    case 'groupName':
      return <GroupNameDialog dialog={dialog} />;
    case 'move':
      return <MoveDialog dialog={dialog} />;
    case 'cover':
      return <CoverDialog book={dialog.book} />;
    case 'delete':
      return <DeleteDialog dialog={dialog} />;
  }
}

// A dialog opened from another one shows above it; the one below keeps its state.
export function ShelfDialogs() {
  const dialog = useShelfDialogStore((s) => s.dialog);
  const stacked = useShelfDialogStore((s) => s.stacked);
  return (
    <>
      {[stacked, dialog].map((entry) => (entry ? <One key={entry.kind} dialog={entry} /> : null))}
    </>
  );
}
