import { beforeEach, expect, test, vi } from 'vitest';
import { useReaderPanelStore } from './panel.ts';
import { sideBarWidthAt, useSidebarStore } from './sidebar.ts';

beforeEach(() => useSidebarStore.setState({ isSideBarVisible: null, searchBookKey: null, searchTerm: '', searchRequestId: 0 }));

test('toggling the contents twice hides the panel and clears a pending search', () => {
  const sidebar = useSidebarStore.getState();
  sidebar.toggleSideBar('contents');
  sidebar.openSearch('k', 'whale');
  expect(useSidebarStore.getState()).toMatchObject({ isSideBarVisible: 'contents', searchTerm: 'whale', searchRequestId: 1 });
  sidebar.toggleSideBar('contents');
  expect(useSidebarStore.getState()).toMatchObject({ isSideBarVisible: null, searchTerm: '', searchBookKey: null });
});

test.each([
  [2000, 1000, '45%'],
  [10, 1000, '5%'],
  [123.456, 1000, '12.35%'],
])('a drag to %d of %d stores %s', (x, width, stored) => expect(sideBarWidthAt(x, width)).toBe(stored));

test('pins come from the read settings once and every change is written back', () => {
  const write = vi.fn();
  const panel = useReaderPanelStore.getState();
  panel.loadPins({ readerAIDrawerPinned: true, readerNotesDrawerPinned: false }, write);
  expect(useReaderPanelStore.getState()).toMatchObject({ isAIPinned: true, isNotesPinned: false });
  panel.toggleNotesPinned();
  expect(write).toHaveBeenLastCalledWith({ readerAIDrawerPinned: true, readerNotesDrawerPinned: true });
  panel.setAIPinned(true);
  expect(write).toHaveBeenCalledTimes(1);
  panel.openDrawer('ai', 'k', { selectionText: 'quote' });
  panel.closeDrawer();
  expect(useReaderPanelStore.getState()).toMatchObject({ activeType: null, selectionText: '' });
});
