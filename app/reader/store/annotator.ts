// The selection popup, the note editor and the sign-in prompt of the reader.
import { create } from 'zustand';
import type { NoteDraft, ReaderSelection } from '../services/marks.ts';

export interface AnnotatorState {
  selection: ReaderSelection | null;
  popupVisible: boolean;
  /** An annotation click is being shown: an emptied selection keeps the popup. */
  fromAnnotation: boolean;
  editor: NoteDraft | null;
  /** Counts re-layouts under a shown selection, so the popup is placed again. */
  layouts: number;
  loginPrompt: boolean;
  select(selection: ReaderSelection, fromAnnotation?: boolean): void;
  showPopup(): void;
  clear(): void;
  placeAgain(): void;
  openEditor(draft: NoteDraft): void;
  closeEditor(): void;
  setLoginPrompt(open: boolean): void;
}

export const useAnnotatorStore = create<AnnotatorState>((set) => ({
  selection: null,
  popupVisible: false,
  fromAnnotation: false,
  editor: null,
  layouts: 0,
  loginPrompt: false,
  select: (selection, fromAnnotation = false) => set({ selection, fromAnnotation, popupVisible: false }),
  showPopup: () => set((s) => ({ popupVisible: !!s.selection })),
  clear: () => set({ selection: null, popupVisible: false, fromAnnotation: false }),
  placeAgain: () => set((s) => ({ layouts: s.layouts + 1 })),
  openEditor: (editor) => set({ editor }),
  closeEditor: () => set({ editor: null }),
  setLoginPrompt: (loginPrompt) => set({ loginPrompt }),
}));
