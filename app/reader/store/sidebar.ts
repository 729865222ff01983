// The side panel (contents, search, bookmarks) and its pending search.
import { create } from 'zustand';

export type SideBarPanel = 'contents' | 'notes' | null;

export const SIDEBAR_MIN_PERCENT = 5;
export const SIDEBAR_MAX_PERCENT = 45;

/** The panel width for a pointer at `x`: its share of the window, 5–45 %, two decimals. */
export function sideBarWidthAt(x: number, windowWidth: number): string {
  const share = windowWidth > 0 ? (x / windowWidth) * 100 : SIDEBAR_MIN_PERCENT;
  const limited = Math.min(SIDEBAR_MAX_PERCENT, Math.max(SIDEBAR_MIN_PERCENT, share));
  return `${Math.round(limited * 100) / 100}%`;
}

export interface SidebarState {
  sideBarBookKey: string | null;
  sideBarWidth: string;
  isSideBarVisible: SideBarPanel;
  searchBookKey: string | null;
  searchTerm: string;
  searchRequestId: number;
  setSideBarBookKey(key: string | null): void;
  setSideBarWidth(width: string): void;
  toggleSideBar(panel: Exclude<SideBarPanel, null>): void;
  setSideBarVisible(panel: SideBarPanel): void;
  openSearch(key: string, term: string): void;
  clearSearch(): void;
}

const NO_SEARCH = { searchBookKey: null, searchTerm: '' };

export const useSidebarStore = create<SidebarState>((set, get) => ({
  sideBarBookKey: null,
  sideBarWidth: '15%',
  isSideBarVisible: null,
  ...NO_SEARCH,
  searchRequestId: 0,
  setSideBarBookKey: (sideBarBookKey) => set({ sideBarBookKey }),
  setSideBarWidth: (sideBarWidth) => set({ sideBarWidth }),
  toggleSideBar(panel) {
    if (get().isSideBarVisible === panel) set({ isSideBarVisible: null, ...NO_SEARCH });
    else set({ isSideBarVisible: panel });
  },
  setSideBarVisible: (panel) => set(panel === null ? { isSideBarVisible: null, ...NO_SEARCH } : { isSideBarVisible: panel }),
  openSearch: (key, term) =>
    set({ sideBarBookKey: key, isSideBarVisible: 'contents', searchBookKey: key, searchTerm: term, searchRequestId: get().searchRequestId + 1 }),
  clearSearch: () => set(NO_SEARCH),
}));
