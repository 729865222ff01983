import { Button, Dropdown, InputNumber, Tooltip, type MenuProps } from 'antd';
import { useEffect, useState } from 'react';
import { isSampleBook } from '@/core/db';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { readerHooks, readerSlot } from '../readerHooks.ts';
import { openTranslationSettings } from '../translation/dialogStore.ts';
import { afterPaintIdle } from '../services/afterPaint.ts';
import { readingPercent } from '../services/bars.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useReaderStore } from '../store/reader.ts';
import { useSidebarStore } from '../store/sidebar.ts';

// The More menu's widget, and the styles it brings, come once the first page
// has painted; a press before that opens the menu all the same.
function MoreMenu({ bookKey, items }: { bookKey: string; items: MenuProps['items'] }) {
  const { t } = useT();
  const shown = useReaderStore((s) => !!s.viewStates[bookKey]?.progress);
  const [armed, setArmed] = useState(false);
  const [open, setOpen] = useState(false);
  useEffect(() => (shown && !armed ? afterPaintIdle(() => setArmed(true)) : undefined), [shown, armed]);
  const press = () => {
    setArmed(true);
    setOpen(true);
  };
  const button = <Button type="text" aria-label={t('reader_more')} icon={<Icon name="more" />} onClick={armed ? undefined : press} />;
  if (!armed) return button;
  return (
    <Dropdown menu={{ items }} trigger={['click']} open={open} onOpenChange={setOpen}>
      {button}
    </Dropdown>
  );
}

export function HeaderBar({ bookKey, onBack, onDelete, onZoom }: { bookKey: string; onBack(): void; onDelete(): void; onZoom(zoom: number): void }) {
  const { t } = useT();
  const data = useBookDataStore((s) => s.booksData[bookKey]);
  const progress = useReaderStore((s) => s.viewStates[bookKey]?.progress);
  const zoom = useReaderStore((s) => Number(s.viewStates[bookKey]?.viewSettings?.zoomLevel ?? 100));
  const isPDF = !!data?.bookDoc?.isPDF;
  const percent = readingPercent(data?.config?.fraction, isPDF ? progress?.section : progress?.pageinfo);
  const slot = (name: Parameters<typeof readerSlot>[0]) => {
    const Slot = readerSlot(name);
    return Slot ? <Slot bookKey={bookKey} /> : null;
  };
  const openContents = () => {
    const sidebar = useSidebarStore.getState();
    if (sidebar.sideBarBookKey !== bookKey) {
      sidebar.setSideBarBookKey(bookKey);
      sidebar.setSideBarVisible('contents');
    } else sidebar.toggleSideBar('contents');
  };
  const drawer = (type: 'notes' | 'settings') => {
    const panel = useReaderPanelStore.getState();
    if (panel.activeType === type && panel.bookKey === bookKey) panel.closeDrawer();
    else panel.openDrawer(type, bookKey);
  };
  const translate = readerSlot('moreMenuTranslate');
  const share = readerSlot('moreMenuShare') && data?.book && !isSampleBook(data.book);
  const items = [
    ...(translate && !isPDF ? [{ key: 'translate', icon: <Icon name="translate" size={16} />, label: t('translation_btn'), onClick: () => openTranslationSettings(bookKey) }] : []),
    ...(share ? [{ key: 'share', icon: <Icon name="share" size={16} />, label: t('common_share'), onClick: () => readerHooks().shareBook(bookKey) }] : []),
    { key: 'delete', icon: <Icon name="delete" size={16} />, label: t('common_delete'), danger: true, onClick: onDelete },
  ];
  return (
    <header className="bg-base-100 flex h-11 items-center gap-1 px-2" data-testid="reader-header">
      <Tooltip title={t('nav_back_to_library')}>
        <Button type="text" aria-label={t('nav_back_to_library')} icon={<Icon name="back" />} onClick={onBack} />
      </Tooltip>
      <Button type="text" aria-label={t('reader_contents')} icon={<Icon name="toc" />} onClick={openContents} />
      <Button type="text" aria-label="bookmark" icon={<Icon name="bookmark" />} onClick={() => void readerHooks().toggleBookmark(bookKey)} />
      {slot('headerRetypeset')}
      <div className="flex min-w-0 flex-1 items-center justify-center gap-2 text-sm">
        <span className="truncate" data-testid="reader-title">
          {String(data?.book?.title ?? '')}
        </span>
        {percent && <span data-testid="reader-percent">{percent}</span>}
      </div>
      {!isPDF && slot('headerTranslate')}
      {!isPDF && <Button type="text" aria-label={t('reader_note_list')} icon={<Icon name="note-list" />} onClick={() => drawer('notes')} />}
      <Button type="text" aria-label={t('reader_font_and_layout')} icon={<Icon name="font-and-layout" />} onClick={() => drawer('settings')} />
      {isPDF && (
        <div className="flex items-center gap-1">
          <InputNumber size="small" aria-label={t('reader_zoom')} min={50} max={500} step={10} value={zoom} onChange={(v) => v && onZoom(Number(v))} />
          <Button size="small" type="text" onClick={() => onZoom(100)}>
            {zoom}%
          </Button>
        </div>
      )}
      <MoreMenu bookKey={bookKey} items={items} />
      {slot('headerAssistant')}
      {slot('moreMenuShare')}
    </header>
  );
}
