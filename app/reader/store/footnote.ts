// The footnote popup: the note shown and where its link sits.
import { create } from 'zustand';
import type { Book } from '@/reader-engine/model';

export interface FootnotePopup {
  bookKey: string;
  text: string;
  kind: string;
  /** The link's box in window coordinates. */
  anchor: { left: number; top: number; right: number; bottom: number };
  vertical: boolean;
  /** A link's note, shown in a small view of its own; without one the text shows. */
  note?: { book: Book; styles: string; dispose(): void };
}

export interface FootnoteState {
  popup: FootnotePopup | null;
  show(popup: FootnotePopup): void;
  hide(): void;
}

export const useFootnoteStore = create<FootnoteState>((set) => ({
  popup: null,
  show: (popup) => set({ popup }),
  hide: () => set({ popup: null }),
}));
