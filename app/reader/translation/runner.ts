// Translates the paragraphs a reader looks at, per open book: stored
// translations at once, requests for the rest after the page settles.
import type { BookTranslation } from '@/core/appService';
import { orderedBatches } from './batching.ts';
import type { ParagraphAnswer } from './bookService.ts';
import { collectPreload, collectVisible, documentBlocks, isCandidate, type ParagraphContext, type TranslationParagraph } from './collect.ts';
import { importStoredHtml, insertTranslation, storedHtml, translationBreak } from './insert.ts';
import { addRetry, clearLoading, removeRetry, setLoading } from './marks.ts';
import { restoreFormatMarkers } from './markers.ts';
import { snippetOf } from './paragraphText.ts';
import { baseLanguage } from './languageCode.ts';

export const RELOCATE_DEBOUNCE_MS = 2000;
export const SECTION_UPDATED_EVENT = 'book-translation-section-updated';
const WORKERS = 3;

export interface RunnerSettings {
  translateEnabled: boolean;
  targetLanguage: string;
  sourceLanguage: string;
  uploadStatus: string;
  hasRecord: boolean;
}

export interface RunnerBook {
  hash: string;
  bookId?: string;
  sourceBookId?: string;
  format?: string;
  sourceFileType?: string;
  title?: string;
}

export interface PageDetail {
  range: Range;
  index: number;
}

export interface RunnerDeps {
  settings(): Promise<RunnerSettings>;
  book(): RunnerBook | null;
  bookLanguage(): string;
  readerOpen(): boolean;
  scrolled(): boolean;
  cfiOf(index: number, el: Element): string;
  /** The rendered element of a paragraph CFI, for answers whose element left the page. */
  elementOf(cfi: string, sectionIndex: number): Element | null;
  readTranslations(hash: string): Promise<BookTranslation | null>;
  saveParagraph(hash: string, cfi: string, segmentId: string, html: string, language: string, snippet: string): Promise<void>;
  saveBookRef(book: RunnerBook): Promise<void>;
  translate(paragraphs: { cfi: string; text: string }[], options: { bookId: string; bookFileType: string; bookLang: string; toLang: string }): Promise<ParagraphAnswer[]>;
  dispatch(event: string, detail: unknown): void;
  countWords(text: string): number;
  retryLabel(): string;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

// Paragraphs being requested, per "<bookKey>::<target>", across runs.
const inFlight = new Map<string, Set<string>>();

export class TranslationRunner {
  #last: PageDetail | null = null;
  #timer: unknown = null;
  #run = 0;
  #closed = false;
  #bookRecorded = false;
  #retrying = new Set<string>();

  constructor(
    readonly bookKey: string,
    private readonly deps: RunnerDeps,
  ) {}

  close(): void {
    this.#closed = true;
    this.#run++;
    if (this.#timer !== null) this.deps.clearTimer(this.#timer);
  }

  #open(): boolean {
    return !this.#closed && this.deps.readerOpen();
  }

  #registry(target: string): Set<string> {
    const key = `${this.bookKey}::${target}`;
    let set = inFlight.get(key);
    if (!set) inFlight.set(key, (set = new Set()));
    return set;
  }

  #context(index: number, doc: Document): ParagraphContext {
    return { sectionIndex: index, cfiOf: (el) => this.deps.cfiOf(index, el), blocks: documentBlocks(doc) };
  }

  async onRelocate(detail: PageDetail): Promise<void> {
    if (this.#closed) return;
    this.#last = detail;
    if (this.#timer !== null) this.deps.clearTimer(this.#timer);
    this.#timer = this.deps.setTimer(() => {
      this.#timer = null;
      void this.runTranslation(false);
    }, RELOCATE_DEBOUNCE_MS);
    await this.#showStored(detail);
  }

  async runNow(): Promise<void> {
    if (this.#closed || !this.#last) return;
    if (this.#timer !== null) this.deps.clearTimer(this.#timer);
    this.#timer = null;
    await this.#showStored(this.#last);
    await this.runTranslation(true);
  }

  async #showStored(detail: PageDetail): Promise<void> {
    const settings = await this.deps.settings();
    if (!settings.translateEnabled || !this.#open()) return;
    const doc = detail.range.startContainer.ownerDocument;
    if (!doc) return;
    const visible = collectVisible(detail.range, this.#context(detail.index, doc), this.deps.scrolled()).filter(isCandidate);
    await this.insertCachedNow(visible, settings.targetLanguage);
    const flying = this.#registry(settings.targetLanguage);
    for (const p of visible) if (flying.has(p.cfi)) setLoading(p.element, 'restore-inflight');
  }

  async #stored(hash: string | undefined): Promise<BookTranslation | null> {
    if (!hash) return null;
    try {
      return await this.deps.readTranslations(hash);
    } catch (error) {
      console.warn('[book-translate] read stored translations failed:', error);
      return null;
    }
  }

  async insertCachedNow(paragraphs: TranslationParagraph[], target: string): Promise<void> {
    const record = await this.#stored(this.deps.book()?.hash);
    if (!record || !this.#open()) return;
    for (const p of paragraphs) {
      const html = record.translations[p.cfi]?.translation?.[target];
      if (!html || translationBreak(p.element, target)) continue;
      try {
        insertTranslation(p.element, importStoredHtml(p.element.ownerDocument, html), { language: target });
      } catch (error) {
        console.warn('[book-translate] insertTranslationFragmentsBatch item error:', error);
      }
    }
  }

  async runTranslation(force: boolean): Promise<void> {
    const detail = this.#last;
    if (!detail || !this.#open()) return;
    const settings = await this.deps.settings();
    if (!force && !settings.translateEnabled) return;
    if (settings.hasRecord && settings.uploadStatus !== 'uploaded') return;
    const target = settings.targetLanguage;
    const source = settings.sourceLanguage || this.deps.bookLanguage();
    if (!target || baseLanguage(source) === baseLanguage(target)) return;
    const book = this.deps.book();
    const doc = detail.range.startContainer.ownerDocument;
    if (!book || !doc) return;
    const ctx = this.#context(detail.index, doc);
    const visible = collectVisible(detail.range, ctx, this.deps.scrolled());
    const preload = collectPreload(detail.range, visible, ctx, this.deps.countWords);
    const candidates = [...visible, ...preload].filter((p) => isCandidate(p) && p.isValidParagraph);
    if (!this.#bookRecorded && this.#open()) {
      try {
        await this.deps.saveBookRef(book);
        this.#bookRecorded = true;
      } catch (error) {
        console.warn('[book-translate] saveBookTranslationRecord failed:', error);
      }
    }
    const options = {
      bookId: book.sourceBookId || book.bookId || '',
      bookFileType: book.sourceFileType || book.format || '',
      bookLang: source,
      toLang: target,
    };
    await this.#start(candidates, target, source, options);
  }

  async #start(paragraphs: TranslationParagraph[], target: string, source: string, options: Parameters<RunnerDeps['translate']>[1]): Promise<void> {
    const run = ++this.#run;
    const book = this.deps.book();
    const record = await this.#stored(book?.hash);
    const flying = this.#registry(target);
    const mine: TranslationParagraph[] = [];
    for (const p of paragraphs) {
      if (record?.translations[p.cfi]?.translation?.[target]) continue;
      if (p.sectionIndex < 0 || flying.has(p.cfi)) continue;
      flying.add(p.cfi);
      mine.push(p);
    }
    const batches = orderedBatches(mine, (p) => this.deps.countWords(p.text));
    let next = 0;
    const worker = async () => {
      while (next < batches.length) {
        if (run !== this.#run || !this.#open()) return;
        const number = next++;
        await this.#batch(batches[number]!, `${run}-${number + 1}`, target, source, options);
      }
    };
    try {
      await Promise.all(Array.from({ length: Math.min(WORKERS, batches.length) }, worker));
    } finally {
      for (const p of mine) flying.delete(p.cfi);
    }
  }

  async #batch(batch: TranslationParagraph[], runId: string, target: string, source: string, options: Parameters<RunnerDeps['translate']>[1]): Promise<void> {
    const flying = this.#registry(target);
    const todo = batch.filter((p) => !translationBreak(p.element, target) && !p.element.querySelector('[data-translation-retry="yes"]'));
    try {
      if (todo.length === 0) return;
      for (const p of todo) {
        removeRetry(p.element);
        setLoading(p.element, runId);
      }
      let answers: ParagraphAnswer[] | null = null;
      try {
        answers = await this.deps.translate(todo.map((p) => ({ cfi: p.cfi, text: p.markedText })), options);
      } catch (error) {
        console.error('[book-translate] the paragraph request failed twice:', error);
      }
      const on = this.#open() && (await this.deps.settings()).translateEnabled;
      if (answers) await this.applyAnswers(todo, answers, target, source);
      if (on) {
        const answered = new Set((answers ?? []).filter((a) => a.translation.trim()).map((a) => a.cfi));
        for (const p of todo) if (!p.isPreload && !answered.has(p.cfi)) this.#retryButton(p, target, source, options);
      }
    } finally {
      for (const p of batch) {
        clearLoading(p.element, [runId, 'restore-inflight']);
        flying.delete(p.cfi);
      }
    }
  }

  async applyAnswers(paragraphs: TranslationParagraph[], answers: ParagraphAnswer[], target: string, source: string): Promise<void> {
    const byCfi = new Map(paragraphs.map((p) => [p.cfi, p]));
    const settings = this.#open() ? await this.deps.settings() : null;
    const show = !!settings && (!settings.targetLanguage || settings.targetLanguage === target);
    const hash = this.deps.book()?.hash;
    for (const answer of answers) {
      const p = byCfi.get(answer.cfi);
      if (!p || !answer.translation.trim()) continue;
      if (show && this.#open()) {
        const el = p.element.isConnected ? p.element : this.deps.elementOf(p.cfi, p.sectionIndex);
        if (el) {
          try {
            insertTranslation(el, restoreFormatMarkers(el.ownerDocument, answer.translation, p.formatMarkers), { language: target, indent: p.textIndent });
          } catch (error) {
            console.warn('[book-translate] inserting the translation failed:', error);
          }
        }
      }
      if (!hash) continue;
      try {
        const html = storedHtml(answer.translation, p.formatMarkers, p.textIndent);
        await this.deps.saveParagraph(hash, p.cfi, p.segmentId, html, target, snippetOf(p.text, source));
        if (show) this.deps.dispatch(SECTION_UPDATED_EVENT, { hash, sectionIndex: p.sectionIndex });
      } catch (error) {
        console.warn('[book-translate] saveParagraphTranslation failed:', error);
      }
    }
  }

  #retryButton(p: TranslationParagraph, target: string, source: string, options: Parameters<RunnerDeps['translate']>[1]): void {
    addRetry(p.element, target, this.deps.retryLabel(), () => void this.#retry(p, target, source, options));
  }

  async #retry(p: TranslationParagraph, target: string, source: string, options: Parameters<RunnerDeps['translate']>[1]): Promise<void> {
    const flying = this.#registry(target);
    if (this.#retrying.has(p.cfi) || p.sectionIndex < 0 || flying.has(p.cfi)) return;
    this.#retrying.add(p.cfi);
    flying.add(p.cfi);
    const runId = `retry-${p.cfi}-${Date.now()}`;
    removeRetry(p.element);
    setLoading(p.element, runId);
    let ok = false;
    try {
      const answers = await this.deps.translate([{ cfi: p.cfi, text: p.markedText }], options);
      ok = answers.some((a) => a.cfi === p.cfi && a.translation.trim());
      if (ok) await this.applyAnswers([p], answers, target, source);
    } catch (error) {
      console.warn('[book-translate] the paragraph retry failed:', error);
    } finally {
      clearLoading(p.element, [runId]);
      flying.delete(p.cfi);
      this.#retrying.delete(p.cfi);
      if (!ok && this.#open()) this.#retryButton(p, target, source, options);
    }
  }
}

export function resetInFlightForTests(): void {
  inFlight.clear();
}
