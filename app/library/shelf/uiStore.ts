// Per-page shelf state: the selection and the books whose file is being fetched.
import { create } from 'zustand';

export interface ShelfUiState {
  selected: ReadonlySet<string>;
  fetching: ReadonlySet<string>;
  toggleSelected(key: string): void;
  setSelected(keys: readonly string[]): void;
  clearSelection(): void;
  setFetching(key: string, on: boolean): void;
}

const toggled = (set: ReadonlySet<string>, key: string, on = !set.has(key)) => {
  const next = new Set(set);
  if (on) next.add(key);
  else next.delete(key);
  return next;
};

export const useShelfUiStore = create<ShelfUiState>((set, get) => ({
  selected: new Set(),
  fetching: new Set(),
  toggleSelected: (key) => set({ selected: toggled(get().selected, key) }),
  setSelected: (keys) => set({ selected: new Set(keys) }),
  clearSelection: () => set({ selected: new Set() }),
  setFetching: (key, on) => set({ fetching: toggled(get().fetching, key, on) }),
}));
