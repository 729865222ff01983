// What saving a book's config changes on the shelf: the entry and its partner
// take the position and counts, and the entry moves to the front.
import type { BookNote, ShelfBook } from '@/core/db';
import type { ReaderBookConfig } from '../types.ts';
import { findConfigOwner, findPartner, isDerived } from './shelf.ts';

export interface ConfigSavePlan {
  library: ShelfBook[];
  entry: ShelfBook;
  partner: ShelfBook | null;
  config: ReaderBookConfig;
}

export function noteCounts(notes: readonly BookNote[] | undefined): { noteCount: number; highlightCount: number } {
  let noteCount = 0;
  let highlightCount = 0;
  for (const n of notes ?? []) {
    if (n.deletedAt) continue;
    if (n.type === 'annotation' && n.note) noteCount += 1;
    else if (n.type !== 'bookmark' && !n.note) highlightCount += 1;
  }
  return { noteCount, highlightCount };
}

export function planConfigSave(library: readonly ShelfBook[], bookKey: string, config: ReaderBookConfig, now: number): ConfigSavePlan | null {
  const found = findConfigOwner(library, bookKey);
  if (!found) return null;
  const foundPartner = findPartner(library, found);
  const entry: ShelfBook = { ...found, updatedAt: now };
  const partner: ShelfBook | null = foundPartner ? { ...foundPartner } : null;
  if (isDerived(entry)) {
    if (partner) {
      entry.sourceBookId = partner.bookId || partner.hash;
      if (entry.bookId) partner.lastReadBookId = entry.bookId;
    }
  } else if (entry.bookId) entry.lastReadBookId = entry.bookId;

  Object.assign(entry, noteCounts(config.booknotes));
  if (typeof config.fraction === 'number') {
    entry.fraction = config.fraction;
    if (partner) {
      partner.fraction = config.fraction;
      delete partner.curLocation;
    }
  }
  if (config.location !== undefined) entry.curLocation = config.location;

  const rest = library.filter((b) => b !== found).map((b) => (b === foundPartner && partner ? partner : b));
  const saved: ReaderBookConfig = { ...config, updatedAt: now };
  if ((config.location || typeof config.fraction === 'number') && !config.progressUpdatedAt) saved.progressUpdatedAt = now;
  return { library: [entry, ...rest], entry, partner, config: saved };
}
