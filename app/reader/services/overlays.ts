// Escape in the reader: the topmost open overlay of a book closes, the small
// popups first, then the drawer, then the side panel. An open dialog is the
// topmost of all and closes itself (or, where it must be answered, stays).
import { readerHooks } from '../readerHooks.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { useFootnoteStore } from '../store/footnote.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useSidebarStore } from '../store/sidebar.ts';

/** A modal dialog is shown in the app document. */
export function dialogOpen(doc: Document = document): boolean {
  return [...doc.querySelectorAll<HTMLElement>('.ant-modal-wrap')].some((wrap) => wrap.getClientRects().length > 0);
}

export function closeTopOverlay(bookKey: string, deselect: () => void, doc: Document = document): boolean {
  if (dialogOpen(doc)) return false;
  const annotator = useAnnotatorStore.getState();
  const footnote = useFootnoteStore.getState();
  const selected = annotator.selection?.key === bookKey;
  const note = footnote.popup?.bookKey === bookKey;
  if (selected || note) {
    // the word translation goes with the selection it translates
    readerHooks().closeWordTranslation(bookKey);
    if (selected) {
      annotator.clear();
      deselect();
    }
    if (note) footnote.hide();
    return true;
  }
  const drawer = useReaderPanelStore.getState();
  if (drawer.activeType !== null && drawer.bookKey === bookKey) {
    drawer.closeDrawer();
    return true;
  }
  const sidebar = useSidebarStore.getState();
  if (sidebar.isSideBarVisible !== null && sidebar.sideBarBookKey === bookKey) {
    sidebar.setSideBarVisible(null);
    return true;
  }
  return false;
}
