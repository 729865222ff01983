// The floating form of the assistant: which book's popover is open.
import { create } from 'zustand';

export interface AssistantPopoverState {
  bookKey: string | null;
  setOpen(bookKey: string | null): void;
}

export const useAssistantPopoverStore = create<AssistantPopoverState>((set) => ({
  bookKey: null,
  setOpen: (bookKey) => set({ bookKey }),
}));
