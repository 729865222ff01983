// "Creation Center": the book's playable podcasts, newest first.
import { Badge, Button, Drawer, Dropdown, Modal } from 'antd';
import { useEffect, useState } from 'react';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { appEventBus } from '@/core/events';
import { useT } from '@/core/i18n';
import { PodcastEvents, type PodcastRecord } from '@/core/podcasts';
import { formatClock } from '@/app/podcast-player/playerStore.ts';
import { deleteFromCreationCenter, loadCreationCenter, mergeIntoCreationCenter, playPodcast, refreshInbox, useCreationCenterStore } from './actions.ts';

function Item({ record }: { record: PodcastRecord }) {
  const { t } = useT();
  const confirm = () =>
    Modal.confirm({
      title: t('ai_podcast_delete_title'),
      content: t('ai_podcast_delete_confirm'),
      okText: t('common_delete'),
      okButtonProps: { danger: true, 'data-testid': 'podcast-delete-confirm' } as never,
      onOk: () => deleteFromCreationCenter(record),
    });
  return (
    <div className="flex cursor-pointer items-center gap-3 rounded-lg p-2 hover:bg-gray-100" data-testid="podcast-history-item" onClick={() => void playPodcast(record)}>
      <ServiceImage address={record.cover} className="h-12 w-12 rounded-lg object-cover" fallback={<div className="h-12 w-12 rounded-lg bg-gray-200" />} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm">{record.title}</div>
        <div className="text-xs opacity-60">{formatClock(record.durationMs ?? 0)}</div>
      </div>
      <Dropdown trigger={['click']} menu={{ items: [{ key: 'delete', danger: true, label: <span data-testid="podcast-delete">{t('common_delete')}</span> }], onClick: ({ domEvent }) => (domEvent.stopPropagation(), confirm()) }}>
        <Button size="small" type="text" icon={<Icon name="more" />} onClick={(e) => e.stopPropagation()} data-testid="podcast-history-menu" />
      </Dropdown>
    </div>
  );
}

export function CreationCenterButton({ bookId }: { bookId: string }) {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  const { items, hasNew } = useCreationCenterStore();
  useEffect(() => {
    if (!bookId) return;
    void refreshInbox(bookId);
    const onRefresh = (e: { detail?: { bookId?: string } }) => {
      if (e.detail?.bookId === bookId) void refreshInbox(bookId);
    };
    const onUpdate = (e: { detail?: PodcastRecord[] }) => mergeIntoCreationCenter(e.detail ?? []);
    appEventBus.on(PodcastEvents.inboxRefresh, onRefresh);
    appEventBus.on(PodcastEvents.taskUpdate, onUpdate);
    return () => {
      appEventBus.off(PodcastEvents.inboxRefresh, onRefresh);
      appEventBus.off(PodcastEvents.taskUpdate, onUpdate);
    };
  }, [bookId]);
  useEffect(() => {
    if (open && bookId) void loadCreationCenter(bookId);
  }, [open, bookId]);
  if (!bookId) return null;
  return (
    <>
      <Badge dot={hasNew}>
        <Button size="small" onClick={() => setOpen(true)} data-testid="podcast-creation-center">
          {t('ai_podcast_creation_center')}
        </Button>
      </Badge>
      <Drawer open={open} title={t('ai_podcast_creation_center')} onClose={() => setOpen(false)} width={360} data-testid="podcast-creation-drawer">
        {items.length === 0 ? (
          <div className="py-10 text-center opacity-60" data-testid="podcast-empty">
            {t('ai_podcast_empty')}
          </div>
        ) : (
          items.map((record) => <Item key={record.localId} record={record} />)
        )}
      </Drawer>
    </>
  );
}
