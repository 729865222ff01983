import { Button, Input, Modal, type InputRef } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useT } from '@/core/i18n';
import type { PasswordDialogProps } from '@/reader-engine/model';

// Neither the mask nor Escape closes it: the library is waiting for an answer.
export function PasswordDialog({ open, incorrect, onConfirm, onCancel }: PasswordDialogProps) {
  const { t } = useT();
  const [text, setText] = useState('');
  const input = useRef<InputRef>(null);

  useEffect(() => {
    if (!open) setText('');
  }, [open]);

  const confirm = () => {
    if (text) onConfirm(text);
  };

  return (
    <Modal
      open={open}
      centered
      width={400}
      maskClosable={false}
      keyboard={false}
      closable={false}
      destroyOnHidden
      title={t('reader_pdf_password_title')}
      afterOpenChange={(visible) => visible && input.current?.focus({ cursor: 'end' })}
      footer={[
        <Button key="cancel" onClick={onCancel}>
          {t('common_cancel')}
        </Button>,
        <Button key="confirm" type="primary" disabled={!text} onClick={confirm}>
          {t('common_confirm')}
        </Button>,
      ]}
    >
      <Input.Password
        ref={input}
        autoFocus
        value={text}
        placeholder={t('reader_pdf_password_placeholder')}
        onChange={(event) => setText(event.target.value)}
        onPressEnter={confirm}
      />
      {incorrect && (
        <div role="alert" className="mt-2 text-sm text-error">
          {t('reader_pdf_password_incorrect')}
        </div>
      )}
    </Modal>
  );
}
