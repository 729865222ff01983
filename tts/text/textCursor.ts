// The read-aloud panel's text cursor: which batch comes next, and where in
// the section the sentence being spoken lies (the highlight cursor).
import { resolvedLanguage } from '@/core/i18n/index.ts';
import { languageOf } from '@/reader-engine/tts/index.ts';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import { extractBatch, SectionTextCache, viewSectionIndex, type ChunkResult, type ReadingView, type TextCursor } from './batches.ts';
import type { SizeSpec } from './cut.ts';
import { getActiveSkipRules } from './rules.ts';
import type { SkipSegment } from './skips.ts';
import { endsSection } from './walk.ts';

export interface TextCursorOptions {
  bookKey: string;
  /** The global view setting `ttsConfigs`, read at every batch. */
  ttsConfigs: () => { ssmlRulesName?: unknown } | null | undefined;
  /** PDF books read through their own chunker. */
  pdf?: {
    fetchInitialText(view: ReadingView, range: Range | null, spec: SizeSpec): Promise<ChunkResult | null>;
    fetchNextText(view: ReadingView, spec: SizeSpec): Promise<ChunkResult | null>;
  };
}

export interface SentencePosition {
  sectionIndex: number;
  textOffset: number;
}

const primary = (tag: string | null | undefined) => (tag ?? '').split(/[-_]/)[0] ?? '';

export class TTSTextCursor {
  private cursor: TextCursor | null = null;
  private lang = '';
  private lastSkipPlan: SkipSegment[] = [];
  private readonly sections = new SectionTextCache();
  // The highlight cursor: the section offset after the last spoken sentence,
  // counted from a base (a position and the cache's read index there).
  private highlight: SentencePosition = { sectionIndex: 0, textOffset: 0 };
  private history: SentencePosition[] = [];
  private lastSentence: SentencePosition | null = null;
  private base = { sectionIndex: 0, textOffset: 0, readIndex: 0 };

  constructor(private readonly options: TextCursorOptions) {}

  private rules() {
    return getActiveSkipRules(this.options.ttsConfigs());
  }

  private remember(result: ChunkResult | null): ChunkResult | null {
    if (!result) return null;
    this.cursor = result.cursor;
    this.lang = result.lang;
    this.lastSkipPlan = result.skipPlan ?? [];
    return result;
  }

  async fetchInitialText(view: ReadingView, range: Range | null, spec: SizeSpec = 200): Promise<ChunkResult | null> {
    if (view.book.isPDF && this.options.pdf) return this.remember(await this.options.pdf.fetchInitialText(view, range, spec));
    const sectionIndex = viewSectionIndex(view);
    const lang = primary(range ? languageOf(range.startContainer) : null) || primary(resolvedLanguage()) || 'en';
    const from = range ? { range, sectionIndex } : { cursor: { sectionIndex, textOffset: 0 } };
    const result = await extractBatch({ view, from, rules: this.rules(), spec, lang, bookKey: this.options.bookKey, cache: this.sections });
    if (result) this.resetHighlightBase(result.startSectionIndex, result.startTextOffset);
    return this.remember(result);
  }

  async fetchNextText(view: ReadingView, spec: SizeSpec = 200): Promise<ChunkResult | null> {
    if (view.book.isPDF && this.options.pdf) return this.remember(await this.options.pdf.fetchNextText(view, spec));
    if (!this.cursor) return null;
    const lang = this.lang || primary(resolvedLanguage()) || 'en';
    return this.remember(
      await extractBatch({ view, from: { cursor: this.cursor }, rules: this.rules(), spec, lang, bookKey: this.options.bookKey, cache: this.sections }),
    );
  }

  getTextCursor(): TextCursor | null {
    return this.cursor;
  }

  getLastTTSSkipMergePlan(): SkipSegment[] {
    return this.lastSkipPlan;
  }

  /** The sentence has been placed: the highlight cursor moves past it. */
  updateHighlightCursor(sentenceText: string): void {
    this.history.push({ ...this.highlight });
    this.lastSentence = { ...this.highlight };
    this.highlight = this.after(this.highlight, sentenceText);
  }

  undoHighlightCursor(): void {
    const previous = this.history.pop();
    if (previous) this.highlight = previous;
    this.lastSentence = this.history.at(-1) ?? null;
  }

  /** Recounts the highlight cursor from its base to the cache's read cursor. */
  syncHighlightCursorToReadIndex(): void {
    const sentences = TTSSentenceCache.getSentenceArray();
    const first = TTSSentenceCache.getReadWindowStartIndex();
    const target = first + TTSSentenceCache.getReadIndex();
    let position: SentencePosition = { sectionIndex: this.base.sectionIndex, textOffset: this.base.textOffset };
    const history: SentencePosition[] = [];
    for (let n = Math.max(this.base.readIndex, first); n < target; n++) {
      const sentence = sentences[n - first];
      if (!sentence) break;
      history.push(position);
      position = this.after(position, sentence.text);
    }
    this.history = history;
    this.lastSentence = history.at(-1) ?? null;
    this.highlight = position;
  }

  getHighlightTextOffset(): number {
    return this.highlight.textOffset;
  }

  getHighlightSection(): number {
    return this.highlight.sectionIndex;
  }

  /** Where the sentence last placed began. */
  getLastSentencePosition(): SentencePosition | null {
    return this.lastSentence;
  }

  resetHighlightBase(sectionIndex: number, textOffset: number, readIndex?: number): void {
    const absolute = readIndex ?? TTSSentenceCache.getReadWindowStartIndex() + TTSSentenceCache.getReadIndex();
    this.base = { sectionIndex, textOffset, readIndex: absolute };
    this.highlight = { sectionIndex, textOffset };
    this.history = [];
    this.lastSentence = null;
  }

  resetCursor(): void {
    this.cursor = null;
    this.lang = '';
    this.lastSkipPlan = [];
    this.sections.clear();
    this.resetHighlightBase(0, 0, 0);
  }

  private after(position: SentencePosition, sentenceText: string): SentencePosition {
    // The section terminator ends a section: the next sentence starts the next one.
    if (endsSection(sentenceText)) return { sectionIndex: position.sectionIndex + 1, textOffset: 0 };
    return { sectionIndex: position.sectionIndex, textOffset: position.textOffset + sentenceText.length };
  }
}
