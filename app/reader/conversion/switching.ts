// Switching the open reader between a PDF and the EPUB converted from it.
import { getAppService, type AppSettings } from '@/core/appService';
import { saveReadingProgress, type ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { openReader, router } from '@/core/router';
import { readerEnv } from '../env.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { findBookFile } from '@/core/books';
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { sameId } from '@/core/utils';
import { bookPath } from './api.ts';
import { withDownloadProgress } from './downloadProgress.ts';
import { useConversionStore } from './store.ts';
import { readySourcePdf, type BookFileUrls, type SourcePdfDeps } from './sourcePdf.ts';
import { carriedPositions, findConvertedEpub, findDerivedOfText, findOriginalOf, findSource } from './derived.ts';

export type SwitchKind = 'pdf' | 'txt';

const notify = (msgType: string, content: string, extra: Record<string, unknown> = {}) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content, ...extra });

let switching = false;

/**
 * Saves the open book's configuration under `key` before the switch leaves
 * it. The store takes the shelf as this switch has it first, so the save
 * does not write back older records; the shelf after the save is returned.
 */
async function saveOpenConfig(bookKey: string, key: string, library: ShelfBook[]): Promise<ShelfBook[]> {
  const config = useBookDataStore.getState().booksData[bookKey]?.config;
  const settings = useSettingsStore.getState().settings;
  useLibraryStore.getState().setLibrary(library);
  if (config && settings) await useBookDataStore.getState().saveConfig(readerEnv, key, config, settings as AppSettings);
  return useLibraryStore.getState().library;
}

/** Carries the fraction to both books and opens the target in the same window. */
async function switchReader(bookKey: string, from: ShelfBook, to: ShelfBook, targetKey: string): Promise<void> {
  const state = useReaderStore.getState().viewStates[bookKey];
  const location = state?.view?.lastLocation as { fraction?: number; startFraction?: number; cfi?: string } | undefined;
  const data = useBookDataStore.getState().booksData[bookKey];
  const fraction = carriedPositions(location?.fraction ?? data?.config?.fraction, location?.startFraction);
  const id = String(from.sourceBookId || from.bookId || '');
  const db = (await readerEnv.getAppService()).databaseName;
  if (fraction !== null && id) {
    await saveReadingProgress(db, id, String(from.hash), fraction, location?.cfi ?? null).catch(() => {});
    await saveReadingProgress(db, id, String(to.hash), fraction, null).catch(() => {});
  }
  void appEventBus.dispatch(AppEvents.ttsStop, { bookKey });
  try {
    state?.view?.close();
  } catch (error) {
    console.warn('Failed to close reader view during format switch', error);
  }
  useReaderStore.getState().clearViewState(bookKey);
  openReader(router, targetKey, { forceReload: 'true' });
}

export async function switchToConvertedEpub(bookKey: string, epubUrl: string | undefined, kind: SwitchKind = 'pdf'): Promise<void> {
  if (switching) return;
  switching = true;
  let downloading = false;
  try {
    const open = useBookDataStore.getState().booksData[bookKey]?.book;
    const service = await getAppService();
    let library = (await service.loadLibraryBooks()) as ShelfBook[];
    const source = open ? findSource(library, open) : undefined;
    let epub = source ? (kind === 'txt' ? findDerivedOfText(library, source) : findConvertedEpub(library, source)) : undefined;
    if (!epub && !epubUrl) throw new Error('Converted EPUB is unavailable');
    if (!source?.bookId) throw new Error(kind === 'txt' ? 'Source TXT is unavailable' : 'Source PDF is unavailable');
    const pageCount = kind === 'pdf' ? useBookDataStore.getState().booksData[bookKey]?.bookDoc?.sections?.length : undefined;
    if (epub && (epub.bookId !== source.bookId || source.epubBookId !== source.bookId || (pageCount && epub.sourcePageCount !== pageCount))) {
      epub = { ...epub, bookId: source.bookId, sourceBookId: source.bookId, ...(kind === 'pdf' ? { sourcePageCount: pageCount ?? epub.sourcePageCount } : {}) };
      const repaired = epub;
      library = library.map((b) => (b.hash === repaired.hash ? repaired : b.hash === source.hash ? { ...b, epubBookId: source.bookId } : b));
      await service.saveLibraryBooks(library as never);
    }
    if (!epub) {
      downloading = true;
      const imported = await withDownloadProgress(
        kind,
        { message: (detail) => void appEventBus.dispatch(AppEvents.globalMessage, detail), percent: (percent) => useConversionStore.getState().setDownload(percent) },
        async () =>
          (await service.importBook(epubUrl!, library as never, {
            source: { name: `${String(source.title ?? 'book')}.epub`, type: 'application/epub+zip', bookId: source.bookId, sourceBookId: source.bookId },
          } as never)) as ShelfBook | null,
      );
      if (!imported) throw new Error('Failed to import converted EPUB');
      if (String(imported.format).toUpperCase() !== 'EPUB') throw new Error('Converted file is not an EPUB');
      epub = { ...imported, title: open?.title ?? imported.title, bookId: source.bookId, sourceBookId: source.bookId, deletedAt: Date.now(), ...(kind === 'pdf' ? { sourcePageCount: pageCount } : {}) };
      const added = epub;
      library = [...library.filter((b) => b.hash !== added.hash).map((b) => (b.hash === source.hash ? { ...b, epubBookId: source.bookId } : b)), added];
      library = (await service.alignConvertedDerivedBookCovers(library as never)) as ShelfBook[];
      await service.saveLibraryBooks(library as never);
    }
    const target = epub;
    library = await saveOpenConfig(bookKey, String(source.bookId || source.hash), library);
    library = library.map((b) => (b.hash === source.hash ? { ...b, lastReadBookHash: target.hash, lastReadBookId: source.bookId || source.hash } : b));
    await service.saveLibraryBooks(library as never);
    await switchReader(bookKey, open!, target, String(target.hash));
  } catch (error) {
    console.error('[AI typesetting switch] the converted file did not download or open', error);
    notify('error', translate(downloading ? 'library_book_download_failed' : 'library_book_corrupted'));
    if (kind === 'pdf') useConversionStore.getState().downloadFailed(bookKey);
  } finally {
    if (kind === 'pdf') useConversionStore.getState().setDownload(null);
    switching = false;
  }
}

/** The real surroundings of making the source PDF ready: the store's files and the service. */
async function sourcePdfDeps(): Promise<SourcePdfDeps> {
  const service = await getAppService();
  const fs = service.fs;
  const finder = {
    exists: (path: string, base: string) => fs.exists(path, base as never),
    readDirectory: async (path: string, base: string) => (await fs.readDir(path, base as never)).map((entry) => ({ path: entry.path, isFile: true })),
  };
  const pathOf = (book: ShelfBook) => findBookFile(book as never, finder as never, 'Books');
  return {
    readLocal: async (book) => {
      const path = await pathOf(book);
      return (await fs.exists(path, 'Books')) ? fs.readBlob(path, 'Books') : null;
    },
    removeLocal: async (book) => fs.removeFile(await pathOf(book), 'Books'),
    details: async (bookId) => {
      const reply = (await apiClient.get(`${apiBase}/bookshelves/books/${bookPath(bookId)}`, { silent: true } as never)) as unknown as ApiEnvelope<BookFileUrls>;
      return reply.data ?? null;
    },
    download: (book) => service.downloadBook(book as never),
  };
}

/** Back to the PDF a derived EPUB came from: its local copy, else fetched again. */
export async function switchToSourcePdf(bookKey: string): Promise<void> {
  if (switching) return;
  switching = true;
  try {
    const open = useBookDataStore.getState().booksData[bookKey]?.book;
    const id = String(open?.sourceBookId ?? '');
    const service = await getAppService();
    let library = (await service.loadLibraryBooks()) as ShelfBook[];
    const candidates = library.filter((b) => !b.sourceBookId && String(b.format).toUpperCase() === 'PDF' && (sameId(b.bookId, id) || sameId(b.hash, id)));
    if (!open) throw new Error('Source PDF is unavailable');
    const { book: pdf, downloaded } = await readySourcePdf(candidates, await sourcePdfDeps());
    if (downloaded) {
      library = library.map((b) => (b.hash === pdf.hash ? { ...b, originalPdfUrl: pdf.originalPdfUrl, downloadedAt: pdf.downloadedAt } : b));
      await service.saveLibraryBooks(library as never);
    }
    await saveOpenConfig(bookKey, String(open.hash), library);
    await switchReader(bookKey, open, pdf, String(pdf.bookId || pdf.hash));
  } catch (error) {
    console.error('[AI typesetting switch] the original file did not open', error);
    notify('error', translate('common_operation_failed'));
  } finally {
    switching = false;
  }
}

/** Back to the text book a re-typeset EPUB came from. */
export async function switchToOriginalText(bookKey: string): Promise<void> {
  if (switching) return;
  switching = true;
  try {
    const open = useBookDataStore.getState().booksData[bookKey]?.book;
    const library = (await (await getAppService()).loadLibraryBooks()) as ShelfBook[];
    const original = open ? findOriginalOf(library, open, () => true) : undefined;
    if (!open || !original) throw new Error('Source TXT is unavailable');
    await saveOpenConfig(bookKey, String(open.hash), library);
    await switchReader(bookKey, open, original, String(original.hash || original.bookId));
  } catch (error) {
    console.error('[AI typesetting switch] the original file did not open', error);
    notify('error', translate('common_operation_failed'));
  } finally {
    switching = false;
  }
}
