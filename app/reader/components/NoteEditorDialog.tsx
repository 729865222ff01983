// The note editor's dialog: the quoted text, the note of at most 2000
// characters, Save while it is not empty and Delete for an existing note.
// Its owner decides what saving and deleting do; true closes the dialog.
import { useEffect, useRef, useState } from 'react';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import { Button, Input, Modal } from 'antd';
import { useT } from '@/core/i18n';

export const MAX_NOTE = 2000;

export interface NoteEditorDialogProps {
  quote: string;
  note: string;
  /** An existing note: Delete is offered and the field is not focused. */
  existing: boolean;
  onSave(note: string): Promise<boolean>;
  onDelete(): Promise<boolean>;
  onClose(): void;
}

export function NoteEditorDialog({ quote, note: initial, existing, onSave, onDelete, onClose }: NoteEditorDialogProps) {
  const { t } = useT();
  const [note, setNote] = useState(initial);
  const [busy, setBusy] = useState(false);
  const field = useRef<TextAreaRef>(null);
  // What the field shows is what is saved, even before the last key's render.
  const typed = () => field.current?.resizableTextArea?.textArea?.value ?? note;
  // A new note's field takes the keys. Not by autoFocus: that focuses while the
  // dialog's portal is still outside the page, which does nothing, and the keys
  // go to the book (a space turns its page or starts read-aloud).
  useEffect(() => {
    if (!existing) field.current?.focus();
  }, [existing]);
  const run = async (action: () => Promise<boolean>) => {
    if (busy) return;
    setBusy(true);
    try {
      if (await action()) onClose();
    } finally {
      setBusy(false);
    }
  };
  const save = () => {
    const text = typed();
    if (text.trim()) void run(() => onSave(text));
  };
  return (
    <Modal
      open
      width={430}
      title={t('reader_note_label')}
      onCancel={onClose}
      destroyOnClose
      footer={
        <div className="flex items-center justify-between">
          <span>
            {existing && (
              <Button type="link" danger onClick={() => void run(onDelete)} data-testid="note-delete">
                {t('common_delete')}
              </Button>
            )}
          </span>
          <Button type="primary" disabled={!note.trim()} loading={busy} onClick={save} data-testid="note-save">
            {t('common_save')}
          </Button>
        </div>
      }
    >
      <blockquote className="mb-3 line-clamp-2 border-l-2 pl-2 text-sm opacity-70" data-testid="note-quote">
        {quote}
      </blockquote>
      <Input.TextArea
        ref={field}
        data-testid="note-text"
        className="note-editor"
        value={note}
        maxLength={MAX_NOTE}
        rows={8}
        placeholder={t('reader_note_thoughts_placeholder')}
        onChange={(e) => setNote(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            save();
          }
        }}
      />
    </Modal>
  );
}
