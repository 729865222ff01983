// Projects a profile database into the page's stores.
import { getAllEntities, getCurrentDatabase, loadSettingsRecords, type BookGroup, type ShelfBook } from '@/core/db';
import {
  readSyncSummary,
  useLibraryStore,
  useSettingsStore,
  type PendingTransformBook,
  type Settings,
  type ShelfGroup,
} from '@/core/stores';
import { importStore, type ImportStoreLink } from './imports.ts';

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
  const visible = books.filter((book) => !book.deletedAt && book.status !== HIDDEN);
  return groups.map((group) => ({
    title: group.name ?? group.title ?? '',
    type: 'group',
    groupId: String(group.groupId),
    createAt: group.createAt ?? 0,
    updatedAt: group.updatedAt ?? 0,
    coverUrl: null,
    books: visible.filter((book) => book.groupId === group.groupId),
  }));
}

function keepCovers(books: ShelfBook[], previous: readonly ShelfBook[]): ShelfBook[] {
  const covers = new Map(previous.filter((b) => b.coverImageUrl).map((b) => [b.hash, b.coverImageUrl]));
  return books.map((book) => (covers.has(book.hash) ? { ...book, coverImageUrl: covers.get(book.hash) } : book));
}

function followImports(imports: ImportStoreLink, books: readonly ShelfBook[]): void {
  for (const key of imports.waiting()) {
    const book = books.find((b) => (key.bookId && b.bookId === key.bookId) || (key.hash && b.hash === key.hash));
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

export async function projectDatabase(name: string, sources: ProjectionSources = {}): Promise<boolean> {
  const loadSettings = sources.loadSettings ?? loadSettingsRecords;
  const [summary, groups, settings] = await Promise.all([
    readSyncSummary(name),
    getAllEntities<BookGroup>(name, 'groups'),
    loadSettings(name),
  ]);
  if (getCurrentDatabase() !== name) return false;
  const live = groups.filter((g) => !g.deleted && !g.value.deletedAt).map((g) => g.value);
  const library = keepCovers(summary.books, useLibraryStore.getState().library);
  useLibraryStore.setState({
    library,
    pendingTransformBooks: pendingTransforms(library),
    groups: shelfGroups(live, library),
  });
  if (settings) useSettingsStore.getState().setSettings(settings);
  const imports = sources.imports === undefined ? importStore() : sources.imports;
  if (imports) followImports(imports, library);
  return true;
}
