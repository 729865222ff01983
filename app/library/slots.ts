// Places on the shelf pages that other features fill; empty until they do.
import type { ComponentType } from 'react';
import type { ShelfBook } from '@/core/db';

export interface ShareEntryProps {
  books: readonly ShelfBook[];
  /** Called once the share flow ends, so the caller can clear its selection. */
  onDone(): void;
}

export interface ShelfSlots {
  /** The page header's add menu (files, pasted text). */
  headerAddMenu: ComponentType<Record<string, never>>;
  /** A share entry in a card menu or the batch bar. */
  shareEntry: ComponentType<ShareEntryProps>;
  /** The sidebar's feedback entry; `collapsed` draws it as an icon. */
  feedbackEntry: ComponentType<{ collapsed: boolean }>;
  /** The count of unread replies for the feedback badge. */
  useFeedbackBadge: () => number;
}

const noBadge = () => 0;
let slots: Partial<ShelfSlots> = {};

export function shelfSlot<K extends keyof ShelfSlots>(name: K): ShelfSlots[K] | null {
  return (slots[name] as ShelfSlots[K] | undefined) ?? null;
}

export function useFeedbackBadge(): number {
  return (slots.useFeedbackBadge ?? noBadge)();
}

/** Fills a slot; the returned function empties it again. */
export function installShelfSlot<K extends keyof ShelfSlots>(name: K, value: ShelfSlots[K]): () => void {
  slots = { ...slots, [name]: value };
  return () => {
    const { [name]: _, ...rest } = slots;
    slots = rest;
  };
}
