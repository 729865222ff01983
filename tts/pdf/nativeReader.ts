// Reading a PDF with a system voice: each chunk is cut into sentences, each
// sentence is placed on its page, highlighted and spoken as plain text, and
// the next chunk is fetched when the sentences run out.
import type { PdfTextLocation } from '../audio/preload.ts';
import type { PdfHighlighterLike, PdfNativeReaderLike, PdfReaderState } from '../controller/types.ts';

export const HEADING_PAUSE_BEFORE_MS = 500;
export const HEADING_PAUSE_AFTER_MS = 700;
export const EMPTY_CHUNK_RETRY_MS = 1000;
export const HIGHLIGHT_SENTENCE = 'tts-highlight-sentence';
export const BOOK_FINISHED = 'ws-tts-book-finished';

export interface SpeechHandlers {
  onBoundary(charIndex: number, charLength: number, name: string): void;
  onEnd(): void;
  onError(error: string): void;
}

/** The platform's speech, small enough to fake. */
export interface SpeechSeam {
  speak(text: string, lang: string, handlers: SpeechHandlers): void;
  cancel(): void;
}

export interface NativeChunk {
  text: string;
  locations: readonly PdfTextLocation[];
  hasMore: boolean;
  waitingForParse: boolean;
}

export interface PdfNativeReaderOptions {
  bookKey: string;
  highlighter: PdfHighlighterLike;
  speech: SpeechSeam;
  /** The next chunk of the book, or null at its end. */
  nextChunk(): Promise<NativeChunk | null>;
  dispatch(name: string, detail: unknown): void;
  lang(): string;
  sleep?(ms: number): Promise<void>;
}

export interface PlacedSentence {
  text: string;
  pageIndex: number;
  textOffset: number;
}

/** Sentences of a chunk, each at the page offset of the location it starts in. */
export function placeSentences(text: string, locations: readonly PdfTextLocation[], lang: string): PlacedSentence[] {
  const out: PlacedSentence[] = [];
  let segmenter: Intl.Segmenter;
  try {
    segmenter = new Intl.Segmenter(lang || 'zh', { granularity: 'sentence' });
  } catch {
    segmenter = new Intl.Segmenter('zh', { granularity: 'sentence' });
  }
  for (const { segment, index } of segmenter.segment(text)) {
    const lead = segment.length - segment.trimStart().length;
    const sentence = segment.trim();
    if (!sentence) continue;
    const at = index + lead;
    const loc = locations.find((l) => at >= l.textStart && at < l.textEnd) ?? locations.findLast((l) => l.textStart <= at) ?? locations[0];
    if (!loc) continue;
    out.push({ text: sentence, pageIndex: loc.sectionIndex, textOffset: loc.startTextOffset + Math.max(0, at - loc.textStart) });
  }
  return out;
}

const IGNORED_ERRORS = new Set(['interrupted', 'canceled']);

export class PdfNativeVoiceReader implements PdfNativeReaderLike {
  private sentences: PlacedSentence[] = [];
  private index = 0;
  /** Where in the current sentence speaking resumes. */
  private offset = 0;
  private spokenUpTo = 0;
  private generation = 0;
  private headings = false;
  private state: PdfReaderState = 'stopped';
  private listeners: ((state: PdfReaderState) => void)[] = [];

  constructor(private readonly options: PdfNativeReaderOptions) {}

  onStateChange(fn: (state: PdfReaderState) => void): void {
    this.listeners.push(fn);
  }

  private setState(state: PdfReaderState): void {
    if (this.state === state) return;
    this.state = state;
    for (const fn of this.listeners) fn(state);
  }

  private sleep(ms: number): Promise<void> {
    return this.options.sleep?.(ms) ?? new Promise((resolve) => setTimeout(resolve, ms));
  }

  private load(text: string, locations: readonly PdfTextLocation[]): void {
    this.sentences = placeSentences(text, locations, this.options.lang());
    this.headings = locations.some((l) => l.isHeading);
    this.index = 0;
    this.offset = 0;
  }

  async start(text: string, locations: readonly PdfTextLocation[], paused = false): Promise<void> {
    this.generation++;
    this.options.speech.cancel();
    this.load(text, locations);
    if (paused) {
      this.setState('paused');
      return;
    }
    this.setState('playing');
    await this.speakCurrent(this.generation, true);
  }

  pause(keepOffset = true): void {
    if (this.state !== 'playing') return;
    this.generation++;
    this.options.speech.cancel();
    this.offset = keepOffset ? this.spokenUpTo : 0;
    this.setState('paused');
  }

  resume(): void {
    if (this.state !== 'paused') return;
    this.setState('playing');
    void this.speakCurrent(++this.generation, false);
  }

  move(delta: 1 | -1): void {
    this.generation++;
    this.options.speech.cancel();
    this.index = Math.max(0, this.index + delta);
    this.offset = 0;
    if (this.state === 'playing') void this.speakCurrent(this.generation, false);
  }

  stop(): void {
    this.generation++;
    this.options.speech.cancel();
    this.sentences = [];
    this.index = 0;
    this.offset = 0;
    this.setState('stopped');
  }

  private async speakCurrent(generation: number, first: boolean): Promise<void> {
    const sentence = this.sentences[this.index];
    if (!sentence) return this.nextChunk(generation);
    if (first && this.index === 0 && this.headings) {
      await this.sleep(HEADING_PAUSE_BEFORE_MS);
      if (generation !== this.generation) return;
    }
    const { bookKey, highlighter, dispatch } = this.options;
    highlighter.highlightSentence(sentence.pageIndex, sentence.textOffset, sentence.text);
    const pdfCursor = { sectionIndex: sentence.pageIndex, textOffset: sentence.textOffset };
    dispatch(HIGHLIGHT_SENTENCE, { bookKey, sectionIndex: sentence.pageIndex, pdfCursor });
    const from = Math.min(this.offset, sentence.text.length);
    this.spokenUpTo = from;
    let lastWord = -1;
    this.options.speech.speak(sentence.text.slice(from), this.options.lang(), {
      onBoundary: (charIndex, charLength, name) => {
        if (generation !== this.generation || name !== 'word' || charIndex <= lastWord) return;
        lastWord = charIndex;
        this.spokenUpTo = from + charIndex;
        highlighter.highlightWord(sentence.pageIndex, sentence.textOffset, sentence.text, from + charIndex, charLength);
      },
      onEnd: () => {
        if (generation !== this.generation) return;
        void this.afterSentence(generation);
      },
      onError: (error) => {
        if (generation !== this.generation || IGNORED_ERRORS.has(error)) return;
        console.error('[PDF reading] system voice failed', error);
        this.stop();
        dispatch(BOOK_FINISHED, { bookKey, isEnd: false });
      },
    });
  }

  private async afterSentence(generation: number): Promise<void> {
    this.index++;
    this.offset = 0;
    if (this.index >= this.sentences.length && this.headings) {
      await this.sleep(HEADING_PAUSE_AFTER_MS);
      if (generation !== this.generation) return;
    }
    await this.speakCurrent(generation, false);
  }

  private async nextChunk(generation: number): Promise<void> {
    for (;;) {
      const chunk = await this.options.nextChunk();
      if (generation !== this.generation) return;
      if (chunk?.text.trim()) {
        this.load(chunk.text, chunk.locations);
        return this.speakCurrent(generation, true);
      }
      if (!chunk || (!chunk.hasMore && !chunk.waitingForParse)) {
        this.setState('stopped');
        this.options.dispatch(BOOK_FINISHED, { bookKey: this.options.bookKey, isEnd: true });
        return;
      }
      await this.sleep(EMPTY_CHUNK_RETRY_MS);
      if (generation !== this.generation) return;
    }
  }
}

/** Uses the platform's speech synthesis directly; an utterance that ends at once without a word counts as a failure. */
export function platformSpeech(pickVoice: (lang: string) => SpeechSynthesisVoice | null = () => null, rate: () => number = () => 1): SpeechSeam {
  return {
    speak(text, lang, handlers) {
      const synth = globalThis.speechSynthesis;
      if (!synth || typeof SpeechSynthesisUtterance === 'undefined') {
        handlers.onError('not-supported');
        return;
      }
      const utterance = new SpeechSynthesisUtterance(text);
      utterance.lang = lang;
      const voice = pickVoice(lang);
      if (voice) utterance.voice = voice;
      utterance.rate = rate();
      let startedAt = 0;
      let boundaries = 0;
      utterance.onstart = () => (startedAt = performance.now());
      utterance.onboundary = (e) => {
        boundaries++;
        handlers.onBoundary(e.charIndex, e.charLength ?? 0, e.name);
      };
      utterance.onend = () => {
        // Without an audio sink some engines end every utterance at once.
        if (text.length >= 20 && boundaries === 0 && startedAt && performance.now() - startedAt < 100) handlers.onError('no-audio');
        else handlers.onEnd();
      };
      utterance.onerror = (e) => handlers.onError(e.error);
      synth.speak(utterance);
    },
    cancel() {
      globalThis.speechSynthesis?.cancel();
    },
  };
}
