// The right-hand drawers: which one is open, for which book, and the pins
// that keep the AI and notes drawers beside the book.
import { create } from 'zustand';

export type DrawerType = 'ai' | 'notes' | 'settings';

export interface PanelState {
  activeType: DrawerType | null;
  bookKey: string | null;
  isAIPinned: boolean;
  isNotesPinned: boolean;
  selectionText: string;
  referenceExtends: unknown;
  openDrawer(type: DrawerType, key: string, options?: { selectionText?: string; referenceExtends?: unknown }): void;
  closeDrawer(): void;
  clearAISelection(): void;
  setAIPinned(pinned: boolean): void;
  setNotesPinned(pinned: boolean): void;
  toggleAIPinned(): void;
  toggleNotesPinned(): void;
  /** Takes the pins from the read settings once; later changes go to `onPinsChange`. */
  loadPins(read: Record<string, unknown>, onPinsChange: (pins: { readerAIDrawerPinned: boolean; readerNotesDrawerPinned: boolean }) => void): void;
}

let writePins: ((pins: { readerAIDrawerPinned: boolean; readerNotesDrawerPinned: boolean }) => void) | null = null;

export const useReaderPanelStore = create<PanelState>((set, get) => {
  const pin = (change: Partial<Pick<PanelState, 'isAIPinned' | 'isNotesPinned'>>) => {
    const before = get();
    set(change);
    const after = get();
    if (before.isAIPinned !== after.isAIPinned || before.isNotesPinned !== after.isNotesPinned) {
      writePins?.({ readerAIDrawerPinned: after.isAIPinned, readerNotesDrawerPinned: after.isNotesPinned });
    }
  };
  return {
    activeType: null,
    bookKey: null,
    isAIPinned: false,
    isNotesPinned: false,
    selectionText: '',
    referenceExtends: null,
    openDrawer: (activeType, bookKey, options = {}) =>
      set({ activeType, bookKey, selectionText: options.selectionText ?? '', referenceExtends: options.referenceExtends ?? null }),
    closeDrawer: () => set({ activeType: null, selectionText: '', referenceExtends: null }),
    clearAISelection: () => set({ selectionText: '', referenceExtends: null }),
    setAIPinned: (isAIPinned) => pin({ isAIPinned }),
    setNotesPinned: (isNotesPinned) => pin({ isNotesPinned }),
    toggleAIPinned: () => pin({ isAIPinned: !get().isAIPinned }),
    toggleNotesPinned: () => pin({ isNotesPinned: !get().isNotesPinned }),
    loadPins(read, onPinsChange) {
      if (!writePins) set({ isAIPinned: read.readerAIDrawerPinned === true, isNotesPinned: read.readerNotesDrawerPinned === true });
      writePins = onPinsChange;
    },
  };
});
