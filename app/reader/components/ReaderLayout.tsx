import { Modal } from 'antd';
import { useDeferredValue, useEffect, useRef } from 'react';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { useT } from '@/core/i18n';
import { PodcastEvents } from '@/core/podcasts';
import { goToLibrary, useRouter } from '@/core/router';
import { useTheme } from '@/core/theme';
import { readerEnv } from '../env.ts';
import { contentGeometry } from '../services/viewSettings.ts';
import { useBarsStore } from '../store/bars.ts';
import { listenReaderNotices } from '../store/notices.ts';
import { useOpeningStore } from '../store/opening.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useReaderStore } from '../store/reader.ts';
import { useShelfActionsStore } from '../store/shelfActions.ts';
import { useSidebarStore } from '../store/sidebar.ts';
import { useViewersStore } from '../store/viewers.ts';
import { Annotator } from './Annotator.tsx';
import { DRAWER_WIDTH, DrawerHost } from './DrawerHost.tsx';
import { FOOTER_HEIGHT, FooterBar, FooterNotices } from './FooterBar.tsx';
import { FootnotePopup } from './FootnotePopup.tsx';
import { HeaderBar } from './HeaderBar.tsx';
import { SidePanel } from './SidePanel.tsx';
import { VoxViewer } from './VoxViewer.tsx';

const MIN_ZONE_PX = 40;
const PDF_SCROLLBAR_PX = 18;

interface PageZoneProps {
  side: 'left' | 'right';
  width: number;
  inset?: number;
  onTurn(): void;
  onMouseEnter(): void;
  onMouseLeave(): void;
}

function PageZone({ side, width, inset = 0, onTurn, onMouseEnter, onMouseLeave }: PageZoneProps) {
  return (
    <button
      type="button"
      aria-hidden="true"
      tabIndex={-1}
      data-testid={`page-zone-${side}`}
      className="absolute inset-y-0 z-10 cursor-default opacity-0"
      style={{ width, [side]: inset }}
      onClick={onTurn}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
    />
  );
}

export function ReaderLayout({ bookKey, onOpenSuccess }: { bookKey: string; onOpenSuccess(): void }) {
  const { t } = useT();
  const router = useRouter();
  const { updateAppTheme } = useTheme();
  const cell = useRef<HTMLDivElement>(null);
  const viewSettings = useReaderStore((s) => s.viewStates[bookKey]?.viewSettings) ?? {};
  const hovered = useReaderStore((s) => s.hoveredBookKey === bookKey);
  const viewer = useViewersStore((s) => s.viewers[bookKey]);
  const sideBarOpen = useSidebarStore((s) => s.isSideBarVisible !== null && s.sideBarBookKey === bookKey);
  const { activeType, bookKey: drawerKey, isAIPinned, isNotesPinned } = useReaderPanelStore();
  const drawerOpen = activeType !== null && drawerKey === bookKey;
  const { show, hideLater, hideNow } = useBarsStore();
  const touring = useBarsStore((s) => s.tourBookKey === bookKey);
  const barsShown = hovered || sideBarOpen || drawerOpen || touring;
  // The bars' widgets, and the styles the widget library builds for them, are
  // drawn just after the viewer starts opening the book, in its waits; their
  // bands hold their place from the start, so the page is laid out once.
  const barsDrawn = useDeferredValue(true, false);
  const { gapPx, sidePaddingPx } = contentGeometry(viewSettings, window.innerWidth);
  const zone = Math.max(MIN_ZONE_PX, gapPx);
  const scrolled = !!viewSettings.scrolled;
  const isPDF = !!viewer?.view?.book?.isPDF;
  const narrowed = drawerOpen && ((activeType === 'ai' && isAIPinned) || (activeType === 'notes' && isNotesPinned)) ? DRAWER_WIDTH : 0;

  useEffect(() => updateAppTheme(sideBarOpen ? 'base-200' : 'base-100'), [sideBarOpen, updateAppTheme]);
  // The podcast toasts sit below the header only while it shows.
  useEffect(() => void appEventBus.dispatch(PodcastEvents.headerVisibility, { visible: barsShown }), [barsShown]);
  useEffect(() => listenReaderNotices(bookKey), [bookKey]);
  useEffect(() => {
    show(bookKey);
    hideLater(bookKey);
    const onRelocate = (e: AppEvent<{ bookKey?: string; reason?: string }>) => {
      if (e.detail?.bookKey === bookKey && (e.detail.reason === 'page' || e.detail.reason === 'scroll')) hideNow();
    };
    const onZoom = (e: AppEvent<{ bookKey?: string }>) => {
      if (e.detail?.bookKey !== bookKey) return;
      show(bookKey);
      hideLater(bookKey);
    };
    appEventBus.on(AppEvents.relocate, onRelocate);
    appEventBus.on(AppEvents.pdfZoomChange, onZoom);
    return () => {
      appEventBus.off(AppEvents.relocate, onRelocate);
      appEventBus.off(AppEvents.pdfZoomChange, onZoom);
    };
  }, [bookKey, show, hideLater, hideNow]);

  const back = () => {
    useOpeningStore.getState().leave(bookKey);
    goToLibrary(router);
  };
  const remove = () =>
    Modal.confirm({
      title: t('library_delete_title'),
      content: t('library_delete_permanent'),
      onOk: async () => {
        if (await useShelfActionsStore.getState().deleteBook(readerEnv, bookKey)) back();
      },
    });
  const zoom = (zoomLevel: number) => useReaderStore.getState().setViewSettings(bookKey, { ...viewSettings, zoomLevel });
  const bars = { onMouseEnter: () => show(bookKey), onMouseLeave: () => hideLater(bookKey) };

  return (
    <div className="bg-base-100 absolute inset-0 flex overflow-hidden" data-testid="reader-page">
      {sideBarOpen && <SidePanel bookKey={bookKey} />}
      <div className="relative flex min-w-0 flex-1 flex-col" style={{ marginRight: narrowed }} data-testid="reader-content">
        {/* The header keeps its band while hidden, as the footer does: the book
            never lies under it, and the band still shows the bars on entry. */}
        <div className="relative z-20 shrink-0" data-testid="reader-header-band" {...bars}>
          <div className={barsShown ? '' : 'pointer-events-none opacity-0'}>
            {barsDrawn ? <HeaderBar bookKey={bookKey} onBack={back} onDelete={remove} onZoom={zoom} /> : <div className="h-11" />}
          </div>
        </div>
        <div ref={cell} className="relative flex-1 overflow-hidden" style={{ paddingLeft: sidePaddingPx, paddingRight: sidePaddingPx }} data-testid="reader-cell">
          <VoxViewer bookKey={bookKey} onOpenSuccess={onOpenSuccess} />
          <Annotator bookKey={bookKey} cell={cell} />
          {!scrolled && (
            <>
              <PageZone side="left" width={zone} onTurn={() => void viewer?.view?.goLeft()} {...bars} />
              <PageZone side="right" width={zone} inset={isPDF ? PDF_SCROLLBAR_PX : 0} onTurn={() => void viewer?.view?.goRight()} {...bars} />
            </>
          )}
        </div>
        <FooterNotices />
        <div className={barsShown ? '' : 'opacity-0'} {...bars}>
          {barsDrawn ? <FooterBar bookKey={bookKey} /> : <div style={{ height: FOOTER_HEIGHT }} />}
        </div>
      </div>
      <DrawerHost bookKey={bookKey} />
      <FootnotePopup />
    </div>
  );
}
