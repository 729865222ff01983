// The one shelf dialog open at a time.
import { create } from 'zustand';
import type { ShelfBook } from '@/core/db';
import type { ShelfGroup } from '@/core/stores';

export type ShelfDialog =
  | { kind: 'rename'; book: ShelfBook }
  | { kind: 'groupName'; group: ShelfGroup | null; onCreated?: (group: ShelfGroup) => void }
  | { kind: 'move'; books: ShelfBook[] }
  | { kind: 'cover'; book: ShelfBook }
  | { kind: 'delete'; mode: 'book' | 'batch' | 'group'; books: ShelfBook[]; groups: ShelfGroup[]; shared: ShelfBook[] };

interface DialogState {
  dialog: ShelfDialog | null;
  /** A group name dialog opened from another dialog returns to it. */
  stacked: ShelfDialog | null;
  open(dialog: ShelfDialog): void;
  close(): void;
}

export const useShelfDialogStore = create<DialogState>((set, get) => ({
  dialog: null,
  stacked: null,
  open: (dialog) => set({ stacked: dialog.kind === 'groupName' ? get().dialog : null, dialog }),
  close: () => set({ dialog: get().stacked, stacked: null }),
}));
