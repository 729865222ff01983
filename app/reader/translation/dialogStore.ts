// Which whole-book translation dialog is open, and for which book.
import { create } from 'zustand';

export interface TranslateDialogState {
  bookKey: string | null;
  dialog: 'first-use' | 'settings' | null;
  open(bookKey: string, dialog: 'first-use' | 'settings'): void;
  close(): void;
}

export const useTranslateDialogStore = create<TranslateDialogState>((set) => ({
  bookKey: null,
  dialog: null,
  open: (bookKey, dialog) => set({ bookKey, dialog }),
  close: () => set({ bookKey: null, dialog: null }),
}));

export const openTranslationSettings = (bookKey: string) => useTranslateDialogStore.getState().open(bookKey, 'settings');
