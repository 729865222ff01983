// PDF listening: the parse session, the text source, highlighting and the
// system-voice reader, put together for one open PDF book.
import { appEventBus } from '@/core/events/index.ts';
import type { PdfHighlighterLike, PdfNativeReaderLike } from '../controller/types.ts';
import type { ReadingView } from '../text/batches.ts';
import { PdfHighlighter, type PdfHighlightBook, type PdfReadingRenderer } from './highlighter.ts';
import { PdfNativeVoiceReader, platformSpeech, type SpeechSeam } from './nativeReader.ts';
import { PdfTextSource, shownPage, type PdfChunkSource } from './textSource.ts';

export { parseApi, pathId, type ParseApi, type ParseStream, type StreamHandlers } from './api.ts';
export { failureAction, PARSE_CODES, type FailureAction } from './codes.ts';
export { PdfHighlighter, SELF_NAVIGATION_MS, SENTENCE_IN_VIEW, type PdfReadingRenderer } from './highlighter.ts';
export { BOOK_FINISHED, HIGHLIGHT_SENTENCE, PdfNativeVoiceReader, placeSentences, platformSpeech, type SpeechSeam } from './nativeReader.ts';
export { normalizeChunkText } from './normalize.ts';
export { checkPdfAtOpening, ensurePdfOnService, fileOnService, knownOnService, PresenceError, type PresenceBook, type PresenceDeps } from './presence.ts';
export { MARKDOWN_CACHE_UPDATED, PdfParseSession, STREAM_CONNECT_TIMEOUT_MS, type ParseEngine, type ParseSessionOptions } from './session.ts';
export { PdfTextSource, shownPage, type PdfChunkResult, type PdfCursor } from './textSource.ts';
export { windowKey, windowOfPage, ParseWindows, type PageWindow, type WindowState } from './windows.ts';

export interface PdfListeningView extends ReadingView {
  book: ReadingView['book'] & PdfChunkSource & PdfHighlightBook;
  renderer?: (ReadingView['renderer'] & Partial<PdfReadingRenderer>) | null;
}

export interface PdfListeningOptions {
  bookKey: string;
  view: PdfListeningView;
  dispatch?(name: string, detail: unknown): void;
  /** The platform's speech with the chosen system voice and rate; the plain platform speech by default. */
  speech?: SpeechSeam;
  /** The system voice's language, for cutting sentences ("zh" when unknown). */
  voiceLang?(): string;
}

export interface PdfListening {
  /** For the text cursor's `pdf` option. */
  textSource: PdfTextSource;
  /** For the controller's `pdf` option. */
  pdf: {
    highlighter: PdfHighlighterLike;
    createNativeReader(): PdfNativeReaderLike;
    isFetchingText(): boolean;
  };
  highlighter: PdfHighlighter;
  /** Stops following the view's relocations. */
  dispose(): void;
}

function readingRenderer(view: PdfListeningView): PdfReadingRenderer | null {
  const r = view.renderer;
  if (!r || typeof r.getActiveParagraphViewportState !== 'function' || typeof r.scrollParagraphToReadingAreaTop !== 'function') return null;
  return r as PdfReadingRenderer;
}

export function createPdfListening(options: PdfListeningOptions): PdfListening {
  const { bookKey, view } = options;
  const dispatch = options.dispatch ?? ((name: string, detail: unknown) => void appEventBus.dispatch(name, detail));
  const textSource = new PdfTextSource(view.book, bookKey);
  const highlighter = new PdfHighlighter({ bookKey, book: view.book, renderer: () => readingRenderer(view), dispatch });
  let nativeFetching = 0;
  const createNativeReader = () =>
    new PdfNativeVoiceReader({
      bookKey,
      highlighter,
      dispatch,
      speech: options.speech ?? platformSpeech(),
      lang: () => options.voiceLang?.() || 'zh',
      nextChunk: async () => {
        nativeFetching++;
        try {
          return await textSource.fetchNextText(view);
        } finally {
          nativeFetching--;
        }
      },
    });
  const onRelocate = (e: { detail?: { bookKey?: string } }) => {
    if (e.detail?.bookKey === bookKey) highlighter.onRelocate(shownPage(view));
  };
  appEventBus.on('relocate', onRelocate);
  return {
    textSource,
    highlighter,
    dispose: () => appEventBus.off('relocate', onRelocate),
    pdf: { highlighter, createNativeReader, isFetchingText: () => textSource.isFetching || nativeFetching > 0 },
  };
}
