// What a selection sends for translation: a word with its sentence, or a
// sentence alone, and the language it is written in.
import { baseLanguage, detectLanguage, isChinese } from './detect.ts';
import { cutAfterSentenceEnds, isSentenceEnd, sentenceAround, sentenceCount } from './sentences.ts';
import { segmenter, wordCount } from './words.ts';

export { wordCount };

export interface SelectionText {
  /** The text of the paragraph holding the selection. */
  paragraph: string;
  /** The selection inside the paragraph, when it was found there. */
  start?: number;
  end?: number;
  selected: string;
  /** The `lang` of the selection's element or its ancestors. */
  elementLang?: string;
}

export interface TranslationQuery {
  word: string;
  txt: string;
  wordStartIndex: number;
}

const MAX_CONTEXT_SENTENCES = 15;
const MAX_WORDS = 5;
const NOT_IN_WORD = /[。!！?？;；:：,，、"'“”‘’«»()（）\[\]{}「」『』【】《》<>/\\\n\r\t]/u;
const EDGE = /^[\s\p{P}\p{S}]+|[\s\p{P}\p{S}]+$/gu;

// [start, end) trimmed of blanks and punctuation, then widened to whole words.
function widenToWords(paragraph: string, start: number, end: number, language: string): { start: number; end: number } {
  const raw = paragraph.slice(start, end);
  const lead = raw.length - raw.replace(/^[\s\p{P}\p{S}]+/u, '').length;
  const trail = raw.length - raw.replace(/[\s\p{P}\p{S}]+$/u, '').length;
  let from = start + lead;
  let to = Math.max(from, end - trail);
  const seg = segmenter(language);
  if (!seg || from === to) return { start: from, end: to };
  for (const s of seg.segment(paragraph)) {
    const sEnd = s.index + s.segment.length;
    if (!s.isWordLike) continue;
    if (s.index < from && sEnd > from) from = s.index;
    if (s.index < to && sEnd > to) to = sEnd;
  }
  return { start: from, end: to };
}

function looksLikeWord(text: string, language: string): boolean {
  if (!text || NOT_IN_WORD.test(text)) return false;
  for (let i = 0; i < text.length; i++) if (text[i] === '.' && isSentenceEnd(text, i)) return false;
  const words = wordCount(text, language);
  return words >= 1 && words <= MAX_WORDS && sentenceCount(text) === 1;
}

function contextAt(paragraph: string, start: number, end: number): string {
  return cutAfterSentenceEnds(sentenceAround(paragraph, start, end).text, MAX_CONTEXT_SENTENCES);
}

/** The word's offset inside the context, 0 when it cannot be placed. */
export function wordOffset(paragraph: string, word: string, context: string, selStart: number, selEnd: number): number {
  if (!word || !context) return 0;
  let wordAt = -1;
  for (let at = paragraph.lastIndexOf(word, selStart); at >= 0; at = at === 0 ? -1 : paragraph.lastIndexOf(word, at - 1)) {
    if (at + word.length >= selEnd) {
      wordAt = at;
      break;
    }
  }
  if (wordAt < 0) return 0;
  for (let at = paragraph.lastIndexOf(context, wordAt); at >= 0; at = at === 0 ? -1 : paragraph.lastIndexOf(context, at - 1)) {
    if (at + context.length >= wordAt + word.length) {
      const offset = wordAt - at;
      return offset >= 0 && offset < context.length ? offset : 0;
    }
  }
  return 0;
}

/** Word or sentence mode for a selection, with its context and word offset. */
export function buildQuery(sel: SelectionText, language: string): TranslationQuery {
  const { paragraph } = sel;
  const selected = sel.selected.replace(EDGE, '') ? sel.selected : '';
  let start = sel.start ?? -1;
  let end = sel.end ?? -1;
  if (start < 0 || end < start || paragraph.slice(start, end) !== sel.selected) {
    start = paragraph.indexOf(sel.selected);
    end = start + sel.selected.length;
  }
  if (start < 0 || !selected) {
    const txt = cutAfterSentenceEnds(sel.selected.trim(), MAX_CONTEXT_SENTENCES);
    return { word: '', txt, wordStartIndex: 0 };
  }
  const widened = widenToWords(paragraph, start, end, language);
  const candidate = paragraph.slice(widened.start, widened.end);
  if (looksLikeWord(candidate, language)) {
    const txt = contextAt(paragraph, widened.start, widened.end);
    return { word: candidate, txt, wordStartIndex: wordOffset(paragraph, candidate, txt, widened.start, widened.end) };
  }
  return { word: '', txt: contextAt(paragraph, start, end), wordStartIndex: 0 };
}

/** The language a selection's sentence is written in (rule: detector, element, "en"). */
export function selectionLanguage(sentence: string, elementLang?: string): string {
  const found = detectLanguage(sentence);
  if (found && found.score >= 0.5) return found.language;
  return baseLanguage(elementLang) || 'en';
}

const RELIABLE = 0.5;

/** The source language sent with a query. */
export function fromLanguage(query: Pick<TranslationQuery, 'word' | 'txt'>, bookLanguage: string | null | undefined): string {
  const book = baseLanguage(bookLanguage);
  if (!query.word && !query.txt) return 'en';
  const context = query.txt ? detectLanguage(query.txt, 0.05) : null;
  const reliable = context && context.score >= RELIABLE ? context.language : '';
  if (query.word && isChinese(context?.language)) {
    const word = detectLanguage(query.word, 0.05);
    if (word && !isChinese(word.language)) return 'en';
  }
  return reliable || book || 'en';
}

/** Whether the Translate button is offered. */
export function showTranslateButton(input: { word: string; context: string; userLanguage: string; bookLanguage?: string | null }): boolean {
  const user = baseLanguage(input.userLanguage) || 'en';
  const book = baseLanguage(input.bookLanguage);
  const detected = (text: string) => (text ? (detectLanguage(text)?.language ?? '') : '');
  if (!book || book !== user) {
    if (!input.context) return true;
    return detected(input.context) !== user;
  }
  if (isChinese(book)) {
    const lang = detected(input.word || input.context);
    return !!lang && !isChinese(lang);
  }
  const lang = detected(input.context);
  return !!lang && lang !== book;
}
