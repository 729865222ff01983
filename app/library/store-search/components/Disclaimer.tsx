import { Checkbox, Modal } from 'antd';
import { useState } from 'react';
import { useT } from '@/core/i18n';
import { getCache, setCache } from '@/core/theme';

export const NO_DISCLAIMER_KEY = 'quillo-no-disclaimer';

export function Disclaimer() {
  const { t } = useT();
  const [open, setOpen] = useState(() => getCache(NO_DISCLAIMER_KEY) !== 'true');
  const [never, setNever] = useState(false);
  const confirm = () => {
    if (never) setCache(NO_DISCLAIMER_KEY, 'true');
    setOpen(false);
  };
  return (
    <Modal open={open} title={t('find_books_disclaimer_title')} onOk={confirm} onCancel={() => setOpen(false)} okText={t('common_confirm')} cancelButtonProps={{ style: { display: 'none' } }} data-testid="find-books-disclaimer">
      <div data-testid="find-books-disclaimer">
        <p>{t('find_books_disclaimer1')}</p>
        <p>{t('find_books_disclaimer3')}</p>
        <Checkbox checked={never} onChange={(e) => setNever(e.target.checked)}>
          {t('find_books_dont_remind')}
        </Checkbox>
      </div>
    </Modal>
  );
}
