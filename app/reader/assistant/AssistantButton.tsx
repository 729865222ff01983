import { Button, Popover, Tooltip } from 'antd';
import { useEffect } from 'react';
import { Icon } from '@/core/icons';
import { useAuth } from '@/core/auth';
import { usePodcastRecordsStore } from '@/core/podcasts';
import { useT } from '@/core/i18n';
import { supportsAssistant } from '../services/selectionPopup.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useReaderStore } from '../store/reader.ts';
import { afterPaintIdle } from '../services/afterPaint.ts';
import { LazyAssistantPanel, preloadAssistantPanel } from './LazyAssistantPanel.tsx';
import { newestActivePodcast, podcastBarPercent } from './podcast/activePodcast.ts';
import { useAssistantPopoverStore } from './popover.ts';
import { useAssistantTourStore } from './tour.ts';

export const POPOVER_WIDTH = 380;
export const POPOVER_RADIUS = 24;

/**
 * The assistant button. In the header form it opens or closes the "ai"
 * drawer and shows the renaming tour once; in the floating form it opens the
 * chat in a popover to its left.
 */
export function AssistantButton({ bookKey, form = 'header' }: { bookKey: string; form?: 'header' | 'floating' }) {
  const { t } = useT();
  const { token, isGuest } = useAuth();
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  const eligible = !!book && !!token && supportsAssistant(book);
  const tour = useAssistantTourStore((s) => (s.bookKey === bookKey ? s.stage : null));
  const popoverOpen = useAssistantPopoverStore((s) => s.bookKey === bookKey);
  const podcastBookId = String(book?.sourceBookId || book?.bookId || '');
  const podcastPercent = usePodcastRecordsStore((s) => {
    const active = form === 'header' ? newestActivePodcast(s.records, podcastBookId) : null;
    return active ? podcastBarPercent(active) : null;
  });

  useEffect(() => {
    if (form !== 'header' || !eligible || isGuest) return;
    useAssistantTourStore.getState().start(bookKey);
    return () => {
      if (useAssistantTourStore.getState().bookKey === bookKey) useAssistantTourStore.getState().end();
    };
  }, [form, eligible, isGuest, bookKey]);
  // once the first page is up (it has a position), so that the panel's first opening waits for nothing
  const pageShown = useReaderStore((s) => !!s.viewStates[bookKey]?.progress);
  useEffect(() => (eligible && pageShown ? afterPaintIdle(preloadAssistantPanel) : undefined), [eligible, pageShown]);

  if (!eligible || tour === 'waiting') return null;
  const button = (onClick?: () => void) => (
    <span className="relative inline-flex">
      <Button type="text" aria-label={t('ai_ask_ai')} icon={<Icon name="assistant" />} onClick={onClick} data-testid="assistant-button" />
      {podcastPercent !== null && (
        <span className="pointer-events-none absolute bottom-0 left-1 right-1 h-[2px] overflow-hidden rounded bg-base-300" data-testid="assistant-podcast-progress">
          <span className="block h-full bg-primary" style={{ width: `${podcastPercent}%` }} />
        </span>
      )}
    </span>
  );

  if (form === 'floating') {
    return (
      <Popover
        open={popoverOpen}
        onOpenChange={(open) => useAssistantPopoverStore.getState().setOpen(open ? bookKey : null)}
        trigger="click"
        placement="left"
        arrow={false}
        destroyOnHidden={false}
        styles={{ body: { width: POPOVER_WIDTH, height: '70vh', padding: 0, borderRadius: POPOVER_RADIUS, overflow: 'hidden' } }}
        content={<LazyAssistantPanel bookKey={bookKey} open={popoverOpen} />}
      >
        <Tooltip title={t('ai_ask_ai')}>{button()}</Tooltip>
      </Popover>
    );
  }

  const toggle = () => {
    const panel = useReaderPanelStore.getState();
    if (panel.activeType === 'ai' && panel.bookKey === bookKey) panel.closeDrawer();
    else panel.openDrawer('ai', bookKey);
  };
  // A tooltip of its own for the hint: a controlled tooltip would stay open once released.
  if (tour === 'hint') {
    return (
      <Tooltip key="tour" open placement="bottomRight" title={<span data-testid="assistant-tour-hint"><Icon name="sparkle" className="mr-1" color="#FFD666" size={14} />{t('reader_ask_ai_tour_hint')}</span>}>
        {button(toggle)}
      </Tooltip>
    );
  }
  return (
    <Tooltip key="plain" title={t('ai_ask_ai')}>
      {button(toggle)}
    </Tooltip>
  );
}
