// Whole-book translation of one open view: its runner, its section
// injection, and the reader events it answers.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { translate } from '@/core/i18n';
import type { View } from '@/reader-engine/view';
import { getAppService } from '@/core/appService';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { useTTSStore } from '../store/tts.ts';
import { translateBookInBatches } from './bookService.ts';
import { classifyTranslationRange, rangeHasTranslation } from './classify.ts';
import { isLeafBlock } from './collect.ts';
import { bookEffectiveConfig, bookRecord, uiLanguage } from './configStore.ts';
import { forgetInjectionRecord, installSectionTranslationInjection, isInjectionActive } from './inject.ts';
import { TranslationRunner, SECTION_UPDATED_EVENT, type RunnerSettings } from './runner.ts';
import { wordCount } from './words.ts';
import { RUN_NOW_EVENT } from './upload.ts';

const runners = new Map<string, { runner: TranslationRunner; view: View }>();

// Translations belong to the device: the service keeps them in the guest database.
const service = () => getAppService();
const shelfBook = (bookKey: string) => useBookDataStore.getState().getBookData(bookKey)?.book ?? null;
const bookLanguage = (bookKey: string) => useTTSStore.getState().bookLangs[bookKey] ?? '';

export function runnerSettings(bookKey: string): RunnerSettings {
  const record = bookRecord(bookKey);
  const effective = bookEffectiveConfig(bookKey);
  return {
    translateEnabled: !!record?.translateEnabled,
    targetLanguage: effective.targetLanguage || uiLanguage(),
    sourceLanguage: effective.sourceLanguage,
    uploadStatus: record?.uploadStatus ?? 'idle',
    hasRecord: !!record,
  };
}

function contentsRange(el: Element): Range {
  const r = el.ownerDocument.createRange();
  r.selectNodeContents(el);
  return r;
}

function leafOf(node: Node): Element | null {
  for (let el = node.nodeType === 1 ? (node as Element) : node.parentElement; el; el = el.parentElement) if (isLeafBlock(el)) return el;
  return null;
}

function resolveIn(view: View, cfi: string, index: number): Element | null {
  const doc = view.renderer?.getContents().find((c) => c.index === index)?.doc;
  if (!doc) return null;
  try {
    const anchor = view.resolveCFI(cfi).anchor;
    const found = typeof anchor === 'function' ? anchor(doc) : null;
    const node = found && typeof found === 'object' ? ('commonAncestorContainer' in found ? found.commonAncestorContainer : found) : null;
    return node ? leafOf(node) : null;
  } catch (error) {
    console.warn('[book-translate] the paragraph range could not be resolved from its CFI:', error);
    return null;
  }
}

function createRunner(view: View, bookKey: string): TranslationRunner {
  return new TranslationRunner(bookKey, {
    settings: async () => runnerSettings(bookKey),
    book: () => {
      const book = shelfBook(bookKey);
      return book ? { hash: book.hash, bookId: book.bookId ?? undefined, sourceBookId: (book as { sourceBookId?: string }).sourceBookId, format: book.format, sourceFileType: (book as { sourceFileType?: string }).sourceFileType, title: book.title } : null;
    },
    bookLanguage: () => bookLanguage(bookKey),
    readerOpen: () => !!useBookDataStore.getState().booksData[bookKey],
    scrolled: () => !!useReaderStore.getState().viewStates[bookKey]?.viewSettings?.scrolled,
    cfiOf: (index, el) => view.getCFI(index, contentsRange(el)),
    elementOf: (cfi, index) => resolveIn(view, cfi, index),
    readTranslations: async (hash) => (await service()).getBookTranslation(hash),
    saveParagraph: async (hash, cfi, segmentId, html, language, snippet) => {
      if (!hash || !cfi || !segmentId || !html) return;
      await (await service()).addBookTranslationEntry(hash, segmentId, cfi, html, language || 'en', snippet);
      // the section's documents now carry the translation, which a later search must read
      let index: number | undefined;
      try {
        index = view.resolveCFI(cfi).index;
      } catch {
        index = undefined;
      }
      view.forgetSectionText(index);
    },
    saveBookRef: async (book) => (await service()).addBookTranslation(book.hash, { bookId: book.sourceBookId || book.bookId || '', format: book.format, title: book.title, createTime: Date.now() }),
    translate: (paragraphs, options) => translateBookInBatches(paragraphs, { ...options, bookKey }),
    dispatch: (event, detail) => void appEventBus.dispatch(event, detail),
    countWords: (text) => wordCount(text, bookLanguage(bookKey) || uiLanguage()) || text.replace(/\s/g, '').length,
    retryLabel: () => translate('book_translate_paragraph_retry'),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  });
}

function injectionState(view: View, bookKey: string) {
  const settings = runnerSettings(bookKey);
  const source = settings.sourceLanguage || bookLanguage(bookKey);
  return {
    active: !view.isFixedLayout && isInjectionActive({ ...settings, sourceLanguage: source }),
    target: settings.targetLanguage,
    hash: shelfBook(bookKey)?.hash ?? '',
    resolve: (cfi: string) => {
      try {
        const { index, anchor } = view.resolveCFI(cfi);
        return {
          index,
          anchor: (doc: Document) => {
            const found = typeof anchor === 'function' ? anchor(doc) : null;
            return found && typeof found === 'object' && 'setStart' in found ? found : null;
          },
        };
      } catch {
        return null;
      }
    },
    readRecord: async (hash: string) => (await service()).getBookTranslation(hash),
    cfiOf: (index: number, el: Element) => view.getCFI(index, contentsRange(el)),
  };
}

/** Called by the viewer each time it opens the book in a view. */
export function installTranslationHooks(view: View, bookKey: string): void {
  runners.get(bookKey)?.runner.close();
  runners.set(bookKey, { runner: createRunner(view, bookKey), view });
  if (view.book && !view.isFixedLayout) installSectionTranslationInjection(view.book, injectionState(view, bookKey));
}

function pageOf(bookKey: string, location: { range?: Range } | undefined): { range: Range; index: number } | null {
  const entry = runners.get(bookKey);
  const range = location?.range;
  if (!entry || !range || !('startContainer' in range)) return null;
  const doc = range.startContainer.ownerDocument;
  const index = entry.view.renderer?.getContents().find((c) => c.doc === doc)?.index;
  return index === undefined ? null : { range, index };
}

let listening = false;

export function listenWholeBookTranslation(): void {
  if (listening) return;
  listening = true;
  appEventBus.on(AppEvents.relocate, (e: AppEvent<{ bookKey: string; location?: { range?: Range } }>) => {
    const page = pageOf(e.detail.bookKey, e.detail.location);
    if (page) void runners.get(e.detail.bookKey)?.runner.onRelocate(page);
  });
  appEventBus.on(RUN_NOW_EVENT, (e: AppEvent<{ bookKey: string }>) => void runners.get(e.detail.bookKey)?.runner.runNow());
  appEventBus.on(SECTION_UPDATED_EVENT, (e: AppEvent<{ hash?: string }>) => e.detail.hash && forgetInjectionRecord(e.detail.hash));
  // The section hooks follow the settings before the viewer reloads the view.
  appEventBus.on(AppEvents.translationRefresh, (e: AppEvent<{ bookKey: string }>) => {
    const entry = runners.get(e.detail.bookKey);
    const hash = shelfBook(e.detail.bookKey)?.hash;
    if (hash) forgetInjectionRecord(hash);
    if (entry?.view.book && !entry.view.isFixedLayout) installSectionTranslationInjection(entry.view.book, injectionState(entry.view, e.detail.bookKey));
  });
  useBookDataStore.subscribe((now, before) => {
    for (const key of Object.keys(before.booksData)) {
      if (now.booksData[key]) continue;
      runners.get(key)?.runner.close();
      runners.delete(key);
    }
  });
}

export function wholeBookLanguages(bookKey: string): { sourceLanguage?: string; targetLanguage?: string } | null {
  const record = bookRecord(bookKey);
  return record ? { sourceLanguage: record.sourceLanguage, targetLanguage: record.targetLanguage } : null;
}

/** The annotation patch of a range: its target language when it holds translation. */
export function getPatchByRange(bookKey: string, range: Range): { targetLanguage: string } | undefined {
  return rangeHasTranslation(range) ? { targetLanguage: bookRecord(bookKey)?.targetLanguage || uiLanguage() } : undefined;
}

export function getPatchByCfi(view: View, bookKey: string, cfi: string): { targetLanguage: string } | undefined {
  try {
    const { index, anchor } = view.resolveCFI(cfi);
    const doc = view.renderer?.getContents().find((c) => c.index === index)?.doc;
    const range = doc && typeof anchor === 'function' ? anchor(doc) : null;
    if (!range || typeof range !== 'object' || !('setStart' in range)) return undefined;
    return getPatchByRange(bookKey, range);
  } catch (error) {
    console.warn('[annotationTranslationLanguage] cfi resolve failed', error);
    return undefined;
  }
}

export { classifyTranslationRange };
