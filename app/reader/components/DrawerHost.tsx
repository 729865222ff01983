import { useEffect, useState, type ReactNode } from 'react';
import { Button, Empty } from 'antd';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { readerHooks, readerSlot } from '../readerHooks.ts';
import { groupByChapter } from '../services/noteGroups.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore, type DrawerType } from '../store/panel.ts';
import { FontLayoutPanel } from './FontLayoutPanel.tsx';

export const DRAWER_WIDTH = 380;
const SLIDE_MS = 320;

function NotesList({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const notes = useBookDataStore((s) => s.booksData[bookKey]?.config?.booknotes ?? []);
  const groups = groupByChapter(
    notes.filter((n) => n.type === 'annotation' && !n.deletedAt && n.cfi),
    (n) => n.cfi!,
    (n) => n.chapter ?? '',
  );
  return (
    <div className="flex h-full flex-col" data-testid="notes-drawer">
      <h2 className="p-3 font-semibold">{t('reader_highlight_notes')}</h2>
      {groups.length === 0 ? (
        <Empty description={t('reader_no_highlights_yet')} />
      ) : (
        <ul className="flex-1 overflow-y-auto px-3 text-sm">
          {groups.map((group) => (
            <li key={group.step} data-testid="notes-drawer-chapter">
              <div className="pt-2 font-semibold" data-testid="notes-drawer-chapter-label">
                {group.chapter}
              </div>
              <ul>
                {group.items.map((n) => (
                  <li key={n.id} className="py-2" data-testid="notes-drawer-item">
                    <button type="button" className="text-left" onClick={() => void appEventBus.dispatch(AppEvents.navigate, { bookKey, cfi: n.cfi })}>
                      {n.text}
                    </button>
                    {n.note && <p className="opacity-70">{n.note}</p>}
                    <Button size="small" type="link" onClick={() => readerHooks().openNoteEditor(bookKey, n)}>
                      {t('common_edit')}
                    </Button>
                    <Button size="small" type="link" danger onClick={() => void readerHooks().deleteNote(bookKey, n)}>
                      {t('common_delete')}
                    </Button>
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function drawerContent(type: DrawerType, bookKey: string): ReactNode {
  if (type === 'settings') return <FontLayoutPanel bookKey={bookKey} />;
  if (type === 'notes') return <NotesList bookKey={bookKey} />;
  const Assistant = readerSlot('aiDrawer');
  return Assistant ? <Assistant bookKey={bookKey} /> : null;
}

/** The right-hand drawer of the book; the assistant stays mounted once opened. */
export function DrawerHost({ bookKey }: { bookKey: string }) {
  const { activeType, bookKey: drawerKey, isAIPinned, isNotesPinned, closeDrawer } = useReaderPanelStore();
  const open = activeType !== null && drawerKey === bookKey;
  const [shown, setShown] = useState<DrawerType | null>(null);
  const [slidIn, setSlidIn] = useState(false);
  const [aiMounted, setAiMounted] = useState(false);

  useEffect(() => {
    if (open && activeType) {
      setShown(activeType);
      if (activeType === 'ai') setAiMounted(true);
      const frame = requestAnimationFrame(() => setSlidIn(true));
      return () => cancelAnimationFrame(frame);
    }
    setSlidIn(false);
    const timer = setTimeout(() => setShown(null), SLIDE_MS);
    return () => clearTimeout(timer);
  }, [open, activeType]);

  const pinned = (shown === 'ai' && isAIPinned) || (shown === 'notes' && isNotesPinned);
  const panel = (type: DrawerType, visible: boolean) => (
    <div
      key={type}
      className="bg-base-100 absolute inset-y-0 right-0 z-30 shadow-xl transition-transform"
      style={{ width: DRAWER_WIDTH, transitionDuration: `${SLIDE_MS}ms`, transform: visible && slidIn ? 'translateX(0)' : `translateX(${DRAWER_WIDTH}px)` }}
      data-testid={`drawer-${type}`}
      hidden={!visible && type === 'ai'}
    >
      {drawerContent(type, bookKey)}
    </div>
  );
  return (
    <>
      {shown && !pinned && <div className="absolute inset-0 z-20" data-testid="drawer-mask" onMouseDown={closeDrawer} />}
      {aiMounted && shown !== 'ai' && panel('ai', false)}
      {shown && panel(shown, true)}
    </>
  );
}
