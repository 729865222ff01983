// Projects a profile database into the page's stores.
import { readSettings } from '@/core/appService';
import { getCurrentDatabase, type BookGroup, type LocalChanges, type ShelfBook } from '@/core/db';
import {
  useLibraryStore,
  useSettingsStore,
  type PendingTransformBook,
  type Settings,
  type ShelfGroup,
} from '@/core/stores';
import { importStore, type ImportKey, type ImportStoreLink } from './imports.ts';
import { readShelfChanges, readShelfModel, settingsChanged, shelfOf, type ShelfModel } from './shelf-model.ts';

const FAILED = 4;
const HIDDEN = 5;
const DONE = 1;

export interface ProjectionSources {
  loadSettings?: (name: string) => Promise<Settings | null | undefined>;
  imports?: ImportStoreLink | null;
}

function pendingTransforms(books: readonly ShelfBook[]): PendingTransformBook[] {
  const seen = new Map<string, PendingTransformBook>();
  for (const book of books) {
    if (book.deletedAt || book.status === FAILED || !book.needTransform || !book.bookId) continue;
    if (!seen.has(book.bookId)) seen.set(book.bookId, { bookId: book.bookId, title: book.title ?? '' });
  }
  return [...seen.values()];
}

function shelfGroups(groups: readonly BookGroup[], books: readonly ShelfBook[]): ShelfGroup[] {
  const visible = new Map<unknown, ShelfBook[]>();
  for (const book of books) {
    if (book.deletedAt || book.status === HIDDEN) continue;
    const list = visible.get(book.groupId);
    if (list) list.push(book);
    else visible.set(book.groupId, [book]);
  }
  return groups.map((group) => ({
    title: group.name ?? group.title ?? '',
    type: 'group',
    groupId: String(group.groupId),
    createAt: group.createAt ?? 0,
    updatedAt: group.updatedAt ?? 0,
    ...(group.pinned ? { pinned: true, pinTime: group.pinTime ?? 0 } : {}),
    coverUrl: null,
    books: visible.get(group.groupId) ?? [],
  }));
}

// The covered copy made of each entry: an unchanged book stays the same object
// from one projection to the next, so the shelf's cards are not drawn again.
const covered = new WeakMap<ShelfBook, ShelfBook>();

function keepCovers(books: ShelfBook[], previous: readonly ShelfBook[]): ShelfBook[] {
  const covers = new Map(previous.filter((b) => b.coverImageUrl).map((b) => [b.hash, b.coverImageUrl]));
  return books.map((book) => {
    if (!covers.has(book.hash)) return book;
    const cover = covers.get(book.hash);
    const made = covered.get(book);
    if (made && made.coverImageUrl === cover) return made;
    const copy = { ...book, coverImageUrl: cover };
    covered.set(book, copy);
    return copy;
  });
}

// The first shelf book matching the key's id or hash, as a search from the top would find it.
function bookFinder(books: readonly ShelfBook[]): (key: ImportKey) => ShelfBook | undefined {
  const byId = new Map<string, number>();
  const byHash = new Map<string, number>();
  books.forEach((book, at) => {
    if (book.bookId && !byId.has(book.bookId)) byId.set(book.bookId, at);
    if (book.hash && !byHash.has(book.hash)) byHash.set(book.hash, at);
  });
  return (key) => {
    const atId = key.bookId ? byId.get(key.bookId) : undefined;
    const atHash = key.hash ? byHash.get(key.hash) : undefined;
    const at = Math.min(atId ?? Infinity, atHash ?? Infinity);
    return at === Infinity ? undefined : books[at];
  };
}

function followImports(imports: ImportStoreLink, books: readonly ShelfBook[]): void {
  const waiting = imports.waiting();
  if (waiting.length === 0) return;
  const find = bookFinder(books);
  for (const key of waiting) {
    const book = find(key);
    if (!book) continue;
    imports.updateProgress(key, {
      bookId: book.bookId,
      title: book.title,
      author: book.author,
      format: book.format,
      sourceFileType: book.sourceFileType,
      needTransform: book.needTransform,
      status: book.status,
      importStatus: book.status === FAILED ? 'failed' : 'in_progress',
      importProgress: book.status === DONE ? 100 : 80,
    });
    if (book.status === DONE || book.status === FAILED || book.deletedAt) imports.stopWaiting(key);
    if (book.status === DONE) imports.removeFromImport(key);
  }
}

// The last projection's records, so that a change reads only what it wrote.
// Projections of one page are serialized by the runner.
let model: ShelfModel | null = null;

/**
 * Projects `name` into the stores: from the keys in `changes` when given and
 * the previous projection was of the same database, else from every record.
 */
export async function projectDatabase(name: string, sources: ProjectionSources = {}, changes?: LocalChanges): Promise<boolean> {
  // The settings as the book service answers them: defaults under what is stored, clamped.
  const loadSettings = sources.loadSettings ?? readSettings;
  const incremental = changes !== undefined && model?.name === name;
  const wantSettings = !incremental || settingsChanged(changes!);
  const [next, settings] = await Promise.all([
    incremental ? readShelfChanges(model!, changes!) : readShelfModel(name),
    wantSettings ? loadSettings(name) : undefined,
  ]);
  if (getCurrentDatabase() !== name) return false;
  model = next.model;
  if (next.changed) {
    const live = [...model.groups.values()].filter((g) => !g.deleted && !g.value.deletedAt).map((g) => g.value);
    const library = keepCovers(shelfOf(model), useLibraryStore.getState().library);
    useLibraryStore.setState({
      library,
      pendingTransformBooks: pendingTransforms(library),
      groups: shelfGroups(live, library),
    });
  }
  const imports = sources.imports === undefined ? importStore() : sources.imports;
  if (imports) followImports(imports, useLibraryStore.getState().library);
  if (settings) useSettingsStore.getState().setSettings(settings);
  return true;
}
