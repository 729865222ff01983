// The viewer of each open book, mounted by its component.
import { create } from 'zustand';
import { ReaderViewer, type ViewerOptions } from '../services/viewer.ts';

export interface ViewersState {
  viewers: Record<string, ReaderViewer>;
  mount(options: ViewerOptions): ReaderViewer;
  unmount(key: string, viewer: ReaderViewer): void;
  get(key: string | null | undefined): ReaderViewer | null;
}

export const useViewersStore = create<ViewersState>((set, get) => ({
  viewers: {},
  mount(options) {
    const viewer = new ReaderViewer(options);
    set({ viewers: { ...get().viewers, [options.bookKey]: viewer } });
    void viewer.open();
    return viewer;
  },
  unmount(key, viewer) {
    viewer.close();
    if (get().viewers[key] !== viewer) return;
    const { [key]: _, ...rest } = get().viewers;
    set({ viewers: rest });
  },
  get: (key) => (key ? (get().viewers[key] ?? null) : null),
}));
