import { Button, Tooltip } from 'antd';
import { IoSparklesOutline } from 'react-icons/io5';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import { supportsAssistant } from '../services/selectionPopup.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore } from '../store/panel.ts';

/** The header's assistant button: opens or closes the "ai" drawer. */
export function AssistantButton({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const { token } = useAuth();
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  if (!book || !token || !supportsAssistant(book)) return null;
  const toggle = () => {
    const panel = useReaderPanelStore.getState();
    if (panel.activeType === 'ai' && panel.bookKey === bookKey) panel.closeDrawer();
    else panel.openDrawer('ai', bookKey);
  };
  return (
    <Tooltip title={t('ai_ask_ai')}>
      <Button type="text" aria-label={t('ai_ask_ai')} icon={<IoSparklesOutline />} onClick={toggle} data-testid="assistant-button" />
    </Tooltip>
  );
}
