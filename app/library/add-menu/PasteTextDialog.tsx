// The text dialog: typed or pasted text becomes a text book that opens.
import { useEffect, useRef, useState, type ClipboardEvent } from 'react';
import { Button, Input, Modal } from 'antd';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import { useAuth } from '@/core/auth';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { openReader, useRouter } from '@/core/router';
import { useImport } from '@/core/startup';
import { cleanPastedText, cutToUnits, insertPaste, textFile, TEXT_LIMIT_UNITS } from './text-rules.ts';

export interface PasteTextDialogProps {
  open: boolean;
  onClose(): void;
}

const warnTooLong = (text: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'warning', content: text });

export function PasteTextDialog({ open, onClose }: PasteTextDialogProps) {
  const { t } = useT();
  const router = useRouter();
  const { importFiles } = useImport();
  const { token, isGuest } = useAuth();
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const area = useRef<TextAreaRef>(null);
  const caret = useRef<number | null>(null);

  useEffect(() => {
    if (!open) setText('');
  }, [open]);
  useEffect(() => {
    const element = area.current?.resizableTextArea?.textArea;
    if (element && caret.current !== null) {
      element.setSelectionRange(caret.current, caret.current);
      caret.current = null;
    }
  }, [text]);

  const onChange = (value: string) => {
    const result = cutToUnits(value, TEXT_LIMIT_UNITS);
    if (result.cut) warnTooLong(t('library_input_text_too_long'));
    setText(result.text);
  };
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    event.preventDefault();
    const element = event.currentTarget;
    const result = insertPaste(text, element.selectionStart, element.selectionEnd, cleanPastedText(event.clipboardData.getData('text/plain')));
    if (result.cut) warnTooLong(t('library_input_text_too_long'));
    caret.current = result.caret;
    setText(result.text);
  };
  const save = async () => {
    if (!text || saving) return;
    setSaving(true);
    const file = textFile(text, t('library_text_default_title'));
    onClose();
    try {
      const [first] = await importFiles([file], { importType: 'text', forceUpload: !!token && !isGuest });
      if (first) openReader(router, first.sourceBookId ? first.hash : (first.bookId ?? first.hash));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal
      open={open}
      title={t('library_input_text')}
      onCancel={onClose}
      destroyOnHidden
      maskClosable={false}
      footer={
        <>
          <Button onClick={onClose}>{t('common_cancel')}</Button>
          <Button type="primary" disabled={!text} loading={saving} onClick={() => void save()} data-testid="paste-text-save">
            {t('common_save')}
          </Button>
        </>
      }
    >
      <Input.TextArea
        ref={area}
        value={text}
        rows={12}
        placeholder={t('library_input_text_placeholder')}
        onChange={(event) => onChange(event.target.value)}
        onPaste={onPaste}
        data-testid="paste-text-area"
      />
    </Modal>
  );
}
