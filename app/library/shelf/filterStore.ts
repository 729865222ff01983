// The shelf's search, type and sort; type, sort and order persist per user.
import { create } from 'zustand';
import { getCache, setCache } from '@/core/theme';
import { SHELF_TYPES, type ShelfType } from './items.ts';
import { SHELF_SORTS, type ShelfSort, type SortOrder } from './sort.ts';

export const FILTER_INFO_KEY = 'libraryFilterInfo';

interface FilterInfo {
  type: ShelfType;
  sort: ShelfSort;
  order: SortOrder;
}

export interface ShelfFilterState {
  searchValue: string;
  selectedType: ShelfType;
  selectedSort: ShelfSort;
  sortOrder: SortOrder;
  setSearchValue(value: string): void;
  restore(): void;
  chooseType(type: ShelfType): void;
  chooseSort(sort: ShelfSort): void;
}

export function readFilterInfo(): FilterInfo {
  const stored = getCache<Partial<Record<keyof FilterInfo, unknown>>>(FILTER_INFO_KEY);
  const info = stored && typeof stored === 'object' ? stored : {};
  return {
    type: SHELF_TYPES.includes(info.type as ShelfType) ? (info.type as ShelfType) : 'All Files',
    sort: SHELF_SORTS.includes(info.sort as ShelfSort) ? (info.sort as ShelfSort) : 'Date Updated',
    order: info.order === 'old' ? 'old' : 'new',
  };
}

const store = (info: FilterInfo) => setCache(FILTER_INFO_KEY, info);

export const useShelfFilterStore = create<ShelfFilterState>((set, get) => ({
  searchValue: '',
  selectedType: 'All Files',
  selectedSort: 'Date Updated',
  sortOrder: 'new',
  setSearchValue: (searchValue) => set({ searchValue }),
  restore() {
    const info = readFilterInfo();
    set({ searchValue: '', selectedType: info.type, selectedSort: info.sort, sortOrder: info.order });
  },
  chooseType(type) {
    set({ selectedType: type });
    const { selectedSort, sortOrder } = get();
    store({ type, sort: selectedSort, order: sortOrder });
  },
  chooseSort(sort) {
    const { selectedSort, sortOrder, selectedType } = get();
    const order: SortOrder = sort === selectedSort ? (sortOrder === 'new' ? 'old' : 'new') : 'new';
    set({ selectedSort: sort, sortOrder: order });
    store({ type: selectedType, sort, order });
  },
}));

/** The label of the sort order's toggle, as a locale key or a literal. */
export function sortOrderLabel(sort: ShelfSort, order: SortOrder): { key?: string; text?: string } {
  if (sort === 'Alphabetical') return { text: order === 'new' ? 'A-Z' : 'Z-A' };
  if (sort === 'Progress') return { key: order === 'new' ? 'library_sort_progress_desc' : 'library_sort_progress_asc' };
  return { key: order === 'new' ? 'library_sort_newest_first' : 'library_sort_oldest_first' };
}
