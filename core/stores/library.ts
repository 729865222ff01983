// The shelf as the library pages read it, filled by the projection.
import { create } from 'zustand';
import { getCurrentDatabase, type ShelfBook } from '@/core/db';
import { applyLibraryCommand } from './commands.ts';
import type { LocalBookServiceEnv } from './service.ts';

export interface PendingTransformBook {
  bookId: string;
  title: string;
}

export interface ShelfGroup {
  title: string;
  type: 'group';
  groupId: string;
  createAt: number;
  createdAt?: number;
  updatedAt: number;
  pinned?: boolean;
  pinTime?: number;
  coverUrl: null | string;
  books: ShelfBook[];
}

export type IdentityGuard = () => boolean;

export interface LibraryState {
  library: ShelfBook[];
  groups: ShelfGroup[];
  pendingTransformBooks: PendingTransformBook[];
  checkOpenWithBooks: boolean;
  createIdentityGuard(): IdentityGuard;
  setLibrary(library: ShelfBook[]): void;
  setGroups(groups: ShelfGroup[]): void;
  setPendingTransformBooks(books: PendingTransformBook[]): void;
  clearOpenWithBooks(): void;
  updateBook(env: LocalBookServiceEnv, book: ShelfBook, guard: IdentityGuard): Promise<void>;
  removeBooks(env: LocalBookServiceEnv, hashes: readonly string[]): Promise<void>;
}

function sameEntry(a: ShelfBook, b: ShelfBook): boolean {
  if (!b.sourceBookId && b.bookId) return !a.sourceBookId && a.bookId === b.bookId;
  return a.hash === b.hash;
}

export const useLibraryStore = create<LibraryState>((set, get) => ({
  library: [],
  groups: [],
  pendingTransformBooks: [],
  checkOpenWithBooks: true,
  createIdentityGuard() {
    const database = getCurrentDatabase();
    return () => getCurrentDatabase() === database;
  },
  setLibrary: (library) => set({ library }),
  setGroups: (groups) => set({ groups }),
  setPendingTransformBooks: (pendingTransformBooks) => set({ pendingTransformBooks }),
  clearOpenWithBooks: () => set({ checkOpenWithBooks: false }),
  async updateBook(env, book, guard) {
    const service = await env.getAppService();
    if (!guard()) return;
    const replaced = get().library.map((entry) => (sameEntry(entry, book) ? { ...book } : entry));
    const aligned = await service.alignConvertedDerivedBookCovers(replaced);
    if (!guard()) return;
    set({ library: aligned });
    await service.saveLibraryBooks(aligned);
  },
  async removeBooks(env, hashes) {
    const service = await env.getAppService();
    await applyLibraryCommand(service.databaseName, { kind: 'remove', hashes: [...hashes] });
    const wanted = new Set(hashes);
    const kept = get().library.filter((book) => !wanted.has(book.hash));
    set({ library: await service.alignConvertedDerivedBookCovers(kept) });
  },
}));
