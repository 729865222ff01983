// The shelf group being shown, and lookups over the projected groups.
import { create } from 'zustand';
import { useLibraryStore, type ShelfGroup } from './library.ts';

export interface BookGroupState {
  /** The group shown on the shelf; empty for all. */
  selectedId: string;
  setSelectedId(id: string): void;
  getGroupNames(excludeIds?: readonly string[]): string[];
  getGroupItemById(id: string): ShelfGroup | undefined;
}

export const useBookGroupStore = create<BookGroupState>((set) => ({
  selectedId: '',
  setSelectedId: (selectedId) => set({ selectedId }),
  getGroupNames: (excludeIds = []) =>
    useLibraryStore
      .getState()
      .groups.filter((g) => !excludeIds.includes(String(g.groupId)))
      .map((g) => g.title),
  getGroupItemById: (id) => useLibraryStore.getState().groups.find((g) => String(g.groupId) === String(id)),
}));
