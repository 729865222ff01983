// PDF listening for one open PDF book: the parse session follows the pages
// shown and the pages read aloud, the waiting indicator follows the session,
// paragraph clicks start reading, and leaving the book ends it all.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { translate } from '@/core/i18n';
import type { View } from '@/reader-engine/view';
import {
  checkPdfAtOpening,
  ensurePdfOnService,
  knownOnService,
  MARKDOWN_CACHE_UPDATED,
  parseApi,
  PdfParseSession,
  shownPage,
  windowOfPage,
  type ParseApi,
  type ParseEngine,
  type PdfCursor,
  type PresenceDeps,
} from '@/tts/pdf/index.ts';
import { useTTSStore } from '../../store/tts.ts';
import { PdfWaitingIndicator } from './indicator.ts';

export const PDF_LISTENING_INTENT = 'pdf-listening-intent';
export const PDF_READING_PREPARE = 'pdf-reading-prepare';
export const PDF_READER_CLOSE = 'pdf-reader-close';
export const READ_CURSOR_ADVANCED = 'pdf-tts-read-cursor-advanced';
export const BATCH_COMPLETE = 'tts-preload-paragraph-complete';
export const HIGHLIGHT_SENTENCE = 'tts-highlight-sentence';
export const RELOCATE_SETTLE_MS = 500;

interface ListeningBook extends ParseEngine {
  setPdfParagraphPageRequester(fn: ((page: number) => void) | null): void;
  setPdfParagraphClickHandler(fn: ((cursor: PdfCursor) => void) | null): void;
}

export interface PrepareDetail {
  bookKey: string;
  pageIndex: number;
  ready?: boolean;
}

export interface DriverDeps {
  api?: ParseApi;
  presence: PresenceDeps;
}

const parsingKey = (bookKey: string) => `pdf-listening-parsing:${bookKey}`;
const message = (detail: Record<string, unknown>) => void appEventBus.dispatch(AppEvents.globalMessage, detail);

function preparationDone(): Promise<void> {
  if (!useTTSStore.getState().ttsPreload) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useTTSStore.subscribe((s) => {
      if (s.ttsPreload) return;
      stop();
      resolve();
    });
  });
}

export function attachPdfListening(bookKey: string, view: View, deps: DriverDeps): () => void {
  const book = view.book as unknown as ListeningBook;
  const readingView = view as unknown as Parameters<typeof shownPage>[0];
  const pageCount = () => book.sections.length;
  const dispatch = (name: string, detail: unknown) => void appEventBus.dispatch(name, detail);
  let listening = false;
  let readingPage: number | null = null;
  // The page the read-aloud text last had to wait for.
  let awaitedPage: number | null = null;

  const session = new PdfParseSession({
    bookKey,
    bookId: () => deps.presence.book(bookKey)?.bookId ?? '',
    fileOnService: () => knownOnService(bookKey, deps.presence),
    engine: book,
    api: deps.api ?? parseApi,
    dispatch,
    onChange: () => indicator.update(),
  });

  const indicator = new PdfWaitingIndicator(
    {
      showParsing: () => message({ msgType: 'open', type: 'loading', key: parsingKey(bookKey), duration: 0, content: translate('reader_pdf_direct_parsing') }),
      hideParsing: () => message({ msgType: 'destroy', key: parsingKey(bookKey) }),
      showError: (ms) => message({ msgType: 'error', content: translate('reader_pdf_parse_error'), duration: ms / 1000 }),
      now: () => Date.now(),
      setTimer: (fn, ms) => {
        const id = setTimeout(fn, ms);
        return () => clearTimeout(id);
      },
    },
    () => {
      const reading = readingPage ?? shownPage(readingView);
      // While the sentence read still sounds, the text fetched ahead may wait
      // on the next page unnoticed; once reading stalls, that page is waited on.
      const tts = useTTSStore.getState();
      const stalled = tts.ttsPreload || tts.ttsSentenceLoading;
      const page = awaitedPage !== null && stalled && book.hasPdfParagraphPage(reading) ? awaitedPage : reading;
      return {
        listening,
        pageHasText: book.hasPdfParagraphPage(page),
        state: session.windowStateOfPage(page),
      };
    },
  );

  const request = (page: number) => void session.requestPage(page);

  // The page shown; when it ends a window already asked for, the next page.
  const requestShown = () => {
    const shown = shownPage(readingView);
    const window = windowOfPage(shown, pageCount());
    const asked = shown === window.endPage && session.isPageWindowSettled(shown) ? shown + 1 : shown;
    void session.requestPage(asked).then(() => console.info('[PDF reading] shown page handled', { bookKey, shown, asked }));
  };

  let settle: ReturnType<typeof setTimeout> | undefined;
  const mine = (e: AppEvent<{ bookKey?: string } | undefined>) => e.detail?.bookKey === bookKey;
  const handlers: [string, (e: AppEvent<never>) => unknown][] = [
    [
      AppEvents.relocate,
      (e: AppEvent<{ bookKey?: string }>) => {
        if (!mine(e)) return;
        clearTimeout(settle);
        settle = setTimeout(requestShown, RELOCATE_SETTLE_MS);
        indicator.update();
      },
    ],
    [
      PDF_LISTENING_INTENT,
      (e: AppEvent<{ bookKey?: string }>) => {
        if (!mine(e)) return;
        listening = true;
        indicator.update();
      },
    ],
    [
      PDF_READING_PREPARE,
      async (e: AppEvent<PrepareDetail>) => {
        if (!mine(e)) return;
        listening = true;
        readingPage = Number.isInteger(e.detail.pageIndex) ? e.detail.pageIndex : shownPage(readingView);
        indicator.update();
        if (!(await ensurePdfOnService(bookKey, deps.presence))) {
          e.detail.ready = false;
          return;
        }
        await session.requestPage(readingPage);
        indicator.update();
      },
    ],
    [
      HIGHLIGHT_SENTENCE,
      (e: AppEvent<{ bookKey?: string; pdfCursor?: PdfCursor }>) => {
        if (!mine(e) || !e.detail?.pdfCursor) return;
        readingPage = e.detail.pdfCursor.sectionIndex;
        indicator.update();
      },
    ],
    [
      READ_CURSOR_ADVANCED,
      (e: AppEvent<{ bookKey?: string; sectionIndex?: number; cursor?: PdfCursor }>) => {
        if (!mine(e)) return;
        const page = e.detail?.cursor?.sectionIndex ?? e.detail?.sectionIndex;
        if (typeof page !== 'number') return;
        readingPage = page;
        request(page);
        indicator.update();
      },
    ],
    [MARKDOWN_CACHE_UPDATED, (e: AppEvent<{ bookKey?: string }>) => mine(e) && indicator.update()],
    [BATCH_COMPLETE, () => indicator.update()],
    [
      AppEvents.ttsStop,
      () => {
        listening = false;
        readingPage = null;
        awaitedPage = null;
        indicator.update();
      },
    ],
    [PDF_READER_CLOSE, (e: AppEvent<{ bookKey?: string }>) => (!e.detail?.bookKey || mine(e)) && end(false)],
    [AppEvents.quitApp, () => end(false)],
  ] as never;
  for (const [name, fn] of handlers) appEventBus.on(name, fn);
  // Closing the read-aloud panel ends listening.
  const offStore = useTTSStore.subscribe((s, before) => {
    if (s.ttsPreload !== before.ttsPreload || s.ttsSentenceLoading !== before.ttsSentenceLoading) indicator.update();
    if (s.speakStatus === before.speakStatus) return;
    if (s.speakStatus === 'stop') {
      listening = false;
      readingPage = null;
      awaitedPage = null;
    }
    indicator.update();
  });
  const onPageHide = () => end(true);
  addEventListener('pagehide', onPageHide);

  // The engine asks for a page when read-aloud's text has run up to it.
  book.setPdfParagraphPageRequester((page) => {
    if (listening) {
      awaitedPage = page;
      indicator.update();
    }
    request(page);
  });
  book.setPdfParagraphClickHandler((cursor) => {
    void (async () => {
      await preparationDone();
      listening = true;
      await appEventBus.dispatch(PDF_LISTENING_INTENT, { bookKey });
      await appEventBus.dispatch('tts-preload', true);
      await appEventBus.dispatch('ws-tts-speak', { bookKey, pdfCursor: { sectionIndex: cursor.sectionIndex, textOffset: cursor.textOffset }, autoPlayAfterReady: true, autoPlay: true });
    })();
  });

  // At opening: the page the view shows, once a guest's file is known to be there.
  void checkPdfAtOpening(bookKey, deps.presence).then(() => !ended && request(shownPage(readingView)));

  let ended = false;
  function end(unloading: boolean): void {
    if (ended) return;
    ended = true;
    clearTimeout(settle);
    session.close(unloading);
    indicator.dispose();
    for (const [name, fn] of handlers) appEventBus.off(name, fn);
    offStore();
    removeEventListener('pagehide', onPageHide);
    book.setPdfParagraphPageRequester(null);
    book.setPdfParagraphClickHandler(null);
  }
  return () => end(false);
}
