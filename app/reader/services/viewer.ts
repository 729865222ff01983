// One book shown in a `vox-view`: opening at the start position, progress
// from its relocations, the relays of its documents, page input and footnotes.
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { reportBusinessException } from '@/core/telemetry';
import type { Book } from '@/reader-engine/book';
import type { Location, View } from '@/reader-engine/view';
import { readerHooks } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useFootnoteStore, type FootnotePopup } from '../store/footnote.ts';
import { useReaderStore } from '../store/reader.ts';
import { useTTSStore } from '../store/tts.ts';
import type { ReaderBookConfig } from '../types.ts';
import { isNoteReference, looksLikeFootnoteLink, noteElementOf, noteKindOf, noteText } from './footnotes.ts';
import { footnoteBook } from './footnoteBook.ts';
import { closeTopOverlay } from './overlays.ts';
import { PageInput } from './pageInput.ts';
import { addRelays } from './relays.ts';
import { afterPaint } from './afterPaint.ts';
import { focusKindOf, shortcutTableOf, type ShortcutTable } from './shortcuts.ts';
import { fitSvgImages, refitSvgOnResize } from './svgFit.ts';
import { chooseStartPosition, showStartPosition, temporaryPositionOf } from './startPosition.ts';
import { contentStyles, type ContentTheme } from './styles.ts';
import { rendererAttributes, restyleKindOf, type ViewSettings } from './viewSettings.ts';

export const TEMPORARY_PROGRESS_KEY = 'temporary_book_progress';

export interface ViewerOptions {
  bookKey: string;
  container: HTMLElement;
  theme(): ContentTheme;
  /** Web-font faces and stored fonts for a document (the font store's part). */
  prepareDocument?(doc: Document): void;
  webFontFaces?(settings: ViewSettings): string;
  cache: { getCache<T>(key: string): T | null; setCache(key: string, value: unknown): void };
  shortcuts?(): unknown;
  onOpenSuccess(): void;
  onOpenError(error: unknown): void;
}

const PROGRESS_REASONS = ['scroll', 'page', 'navigation'];
const mobile = () => /Android|iPhone|iPad|iPod/i.test(navigator.userAgent);

const bus = (name: string, detail: Record<string, unknown>) => void appEventBus.dispatch(name, detail);

type RendererLike = NonNullable<View['renderer']> & {
  setStyles?(styles: string): void;
  scrolled?: boolean;
  start?: number;
  end?: number;
  viewSize?: number;
  prevSection?(): Promise<void>;
  nextSection?(): Promise<void>;
};

export class ReaderViewer {
  readonly #options: ViewerOptions;
  #view: View | null = null;
  #closed = false;
  #restoring = false;
  #input: PageInput;
  #shortcuts: ShortcutTable;
  #rendererListeners: [string, EventListener][] = [];
  #reloading: Promise<void> | null = null;
  #stopSvgRefit: (() => void) | null = null;
  #reloadQueued = false;

  constructor(options: ViewerOptions) {
    this.#options = options;
    this.#shortcuts = shortcutTableOf(options.shortcuts?.());
    this.#input = new PageInput({
      view: () => this.#view,
      renderer: () => this.#renderer(),
      isPDF: () => !!this.#book()?.isPDF,
      isFixedLayout: () => !!this.#view?.isFixedLayout,
      viewSettings: () => this.#settings(),
      shortcuts: () => this.#shortcuts,
      isSpeaking: () => appEventBus.dispatchSync(AppEvents.ttsIsSpeaking, { bookKey: this.key }) || useTTSStore.getState().speakStatus === 'start',
      consumeSingleClick: (detail) => appEventBus.dispatchSync(AppEvents.iframeSingleClick, detail),
      toggleBars: () => {
        const reader = useReaderStore.getState();
        reader.setHoveredBookKey(reader.hoveredBookKey === this.key ? null : this.key);
      },
      hideBars: () => useReaderStore.getState().setHoveredBookKey(null),
      togglePlay: () => bus(AppEvents.ttsTogglePlay, { bookKey: this.key }),
      viewerSpan: () => {
        const box = options.container.getBoundingClientRect();
        return { left: box.left, right: box.right };
      },
      windowWidth: () => window.innerWidth,
      closeOverlay: () => closeTopOverlay(this.key, () => this.#view?.deselect()),
      later: (run, ms) => setTimeout(run, ms),
    });
  }

  get key(): string {
    return this.#options.bookKey;
  }

  get view(): View | null {
    return this.#view;
  }

  get input(): PageInput {
    return this.#input;
  }

  #book(): Book | null {
    return useBookDataStore.getState().getBookData(this.key)?.bookDoc ?? null;
  }

  #settings(): ViewSettings {
    return useReaderStore.getState().getViewSettings(this.key) ?? {};
  }

  #renderer(): RendererLike | null {
    return (this.#view?.renderer as RendererLike | null) ?? null;
  }

  async open(): Promise<void> {
    const operationId = crypto.randomUUID();
    const started = performance.now();
    const data = useBookDataStore.getState().getBookData(this.key);
    const book = data?.book;
    logger.info('reader.open', { operationId, status: 'started' });
    console.info('[book open] started', { title: book?.title, bookKey: this.key, bookId: book?.bookId, format: book?.format });
    let view: View | null = null;
    try {
      const bookDoc = data?.bookDoc;
      if (!bookDoc) throw new Error('Failed to load book.');
      await import('@/reader-engine/view');
      if (this.#closed) return;
      view = document.createElement('vox-view') as View;
      view.style.cssText = 'display: block; width: 100%; height: 100%;';
      view.style.setProperty('--pdf-loading-label', JSON.stringify(translate('reader_pdf_page_loading')));
      const add = view.addAnnotation.bind(view);
      view.addAnnotation = (annotation, remove) => add({ ...annotation, value: (annotation.cfi as string | undefined) ?? annotation.value }, remove);
      view.addEventListener('load', (e) => this.#onLoad((e as CustomEvent<{ doc: Document; index: number }>).detail));
      view.addEventListener('relocate', (e) => this.#onViewRelocate((e as CustomEvent<Location>).detail));
      view.addEventListener('link', (e) => this.#onLink(e as CustomEvent<{ a: Element; href: string }>));
      this.#stopSvgRefit = refitSvgOnResize(view);
      this.#view = view;
      this.#options.container.append(view);
      await view.open(bookDoc);
      if (this.#closed || this.#view !== view) throw new Error('The view was closed');
      readerHooks().installTranslationHooks(view, this.key);
      useReaderStore.getState().setView(this.key, view);
      this.#listenRenderer();
      this.applySettings(true);
      await this.#showStart(data);
      this.flushProgress();
      bus(AppEvents.firstPageReady, { bookKey: this.key });
      logger.info('reader.open', { operationId, status: 'succeeded', elapsedMs: Math.round(performance.now() - started) });
      this.#options.onOpenSuccess();
    } catch (error) {
      // Errors of a view closed or replaced meanwhile (such as reading the
      // width of its vanished renderer) are no failure of the book; any
      // other error is, whatever its text.
      if (this.#closed || (view !== null && this.#view !== view)) return;
      bus(AppEvents.firstPageFailed, { bookKey: this.key, error: String((error as Error)?.message ?? error) });
      logger.error('reader.open', { operationId, status: 'failed', elapsedMs: Math.round(performance.now() - started), error: String(error) });
      if (book?.sourceBookId) void readerHooks().restoreSourceReadingState(book);
      this.#options.onOpenError(error);
      void reportBusinessException('OPEN_BOOK_FAILED', {
        bookId: book?.bookId,
        bookName: book?.title,
        author: book?.author,
        fileType: book?.format,
        isDerivedBook: !!book?.sourceBookId,
        step: 'read',
        errorMsg: String((error as Error)?.message ?? error),
      });
    }
  }

  #listenRenderer(): void {
    const renderer = this.#renderer();
    if (!renderer) return;
    const on = (type: string, listener: (e: CustomEvent) => void) => {
      const l = listener as EventListener;
      renderer.addEventListener(type, l);
      this.#rendererListeners.push([type, l]);
    };
    on('relocate', (e) => this.#onRendererRelocate(e.detail as { reason?: string }));
    on('zoom-change', (e) => {
      bus(AppEvents.pdfZoomChange, { bookKey: this.key });
      const zoomLevel = Number((e.detail as { zoom?: unknown })?.zoom);
      if (Number.isFinite(zoomLevel)) useReaderStore.getState().setViewSettings(this.key, { ...this.#settings(), zoomLevel: Math.round(zoomLevel * 100) });
    });
  }

  #unlistenRenderer(): void {
    const renderer = this.#renderer();
    for (const [type, l] of this.#rendererListeners) renderer?.removeEventListener(type, l);
    this.#rendererListeners = [];
  }

  async #showStart(data: ReturnType<ReturnType<typeof useBookDataStore.getState>['getBookData']>): Promise<void> {
    const view = this.#view!;
    const config = (data?.config ?? {}) as ReaderBookConfig;
    const book = data?.book;
    this.#restoring = true;
    try {
      const { getCache, setCache } = this.#options.cache;
      const cache = getCache<Record<string, unknown>>(TEMPORARY_PROGRESS_KEY);
      const oneShot = temporaryPositionOf(cache, [this.key, book?.hash, book?.bookId]);
      if (oneShot) {
        const rest = { ...(cache ?? {}) };
        for (const k of [this.key, book?.hash, book?.bookId]) if (k) delete rest[k];
        setCache(TEMPORARY_PROGRESS_KEY, rest);
        if (await view.goTo(oneShot.cfi)) {
          this.#writeProgress(true);
          return;
        }
        console.warn('[reader position] the note CFI is invalid, using the saved position');
      }
      const input = {
        isPDF: !!data?.bookDoc?.isPDF,
        local: { fraction: config.fraction, cfi: config.location, time: config.progressUpdatedAt ?? 0 },
        remote: { fraction: book?.fraction, cfi: book?.curLocation, time: Number(book?.lastReadAt ?? book?.updatedAt ?? 0) },
      };
      const decision = chooseStartPosition(input);
      console.info('[reader position] decision', { ...input, decision });
      await showStartPosition(
        {
          goToCfi: async (cfi) => !!(await view.goTo(cfi)),
          goToFraction: (fraction) => view.goToFraction(fraction),
          log: (message, detail) => console.warn(message, detail),
        },
        decision,
      );
    } finally {
      this.#restoring = false;
    }
  }

  #writeProgress(write: boolean): void {
    const location = this.#view?.lastLocation;
    if (!location) return;
    const reader = useReaderStore.getState();
    const fraction = (location.fraction ?? 0) >= 1 ? 1 : (location.startFraction ?? location.fraction ?? 0);
    reader.setProgress(this.key, location.cfi, location.tocItem, location.section, location.location, location.range ?? null, fraction, write, write);
    if (write) bus(AppEvents.bookProgressChange, { bookKey: this.key, detail: location });
  }

  // A move's progress reaches the stores once its page is drawn, in one
  // write for the view's and the renderer's relocation together.
  #queueProgress(write: boolean): void {
    const queued = this.#progress;
    this.#progress = { write: write || !!queued?.write };
    if (!queued) afterPaint(() => this.flushProgress());
  }

  /** Writes the progress of the last move now, if it still waits. */
  flushProgress(): void {
    const pending = this.#progress;
    this.#progress = null;
    if (pending && !this.#closed) this.#writeProgress(pending.write);
  }

  #progress: { write: boolean } | null = null;

  #onViewRelocate(_location: Location): void {
    this.#queueProgress(false);
  }

  #onRendererRelocate({ reason = '' }: { reason?: string }): void {
    if (reason === 'selection') return;
    const location = this.#view?.lastLocation;
    afterPaint(() => bus(AppEvents.relocate, { bookKey: this.key, reason, location }));
    const writes = PROGRESS_REASONS.includes(reason) || (!!this.#book()?.isPDF && reason === 'user-scroll');
    if (writes && !this.#restoring) this.#queueProgress(true);
    if (reason === 'scroll' && !this.#restoring) this.#crossSectionEdge();
  }

  // Scrolled flow shows one section at a time: scrolling onto its top or
  // bottom edge moves on to the neighbouring section.
  #crossSectionEdge(): void {
    const renderer = this.#renderer();
    if (!renderer?.scrolled || this.#book()?.isPDF || this.#view?.isFixedLayout) return;
    const start = renderer.start ?? 0;
    const end = renderer.end ?? 0;
    const size = renderer.viewSize ?? 0;
    if (size <= end - start) return;
    if (start <= 0) void renderer.prevSection?.();
    else if (end >= size - 1) void renderer.nextSection?.();
  }

  #onLoad({ doc }: { doc: Document; index: number }): void {
    const params = new URLSearchParams(location.search);
    const ids = params.get('ids');
    if (params.get('cfi') || (ids && params.get('source_index') && params.get('sequenceId'))) {
      if (this.#view && readerHooks().openCitation(this.#view, this.key, params)) return;
    }
    fitSvgImages(doc);
    const vertical = (doc.defaultView?.getComputedStyle(doc.documentElement).writingMode ?? '').startsWith('vertical');
    const settings = this.#settings();
    if (!!settings.vertical !== vertical) useReaderStore.getState().setViewSettings(this.key, { ...settings, vertical });
    this.#options.prepareDocument?.(doc);
    addRelays(doc, { bookKey: this.key, mobile: mobile(), dispatch: bus });
  }

  #applied: { settings: ViewSettings; theme: ContentTheme; faces: string; renderer: RendererLike } | null = null;

  /** The fields that differ between two settings objects. */
  static changedFields(before: ViewSettings, after: ViewSettings): ViewSettings {
    const change: ViewSettings = {};
    for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
      if (JSON.stringify(before[key]) !== JSON.stringify(after[key])) change[key] = after[key];
    }
    return change;
  }

  /**
   * Re-applies what changed since the last time: only the gap for gap fields,
   * the whole geometry for layout fields, the style sheet for anything else
   * (a theme or web-font change too). `force` re-applies everything.
   */
  applySettings(force = false): void {
    const view = this.#view;
    const renderer = this.#renderer();
    if (!view || !renderer) return;
    const settings = this.#settings();
    const theme = this.#options.theme();
    const faces = this.#options.webFontFaces?.(settings) ?? '';
    const last = this.#applied;
    this.#applied = { settings, theme, faces, renderer };
    let kind: ReturnType<typeof restyleKindOf> = 'layout';
    let gapToo = false;
    if (!force && last && last.renderer === renderer) {
      const change = ReaderViewer.changedFields(last.settings, settings);
      const restyled = JSON.stringify(last.theme) !== JSON.stringify(theme) || last.faces !== faces;
      if (Object.keys(change).length === 0 && !restyled) return;
      kind = Object.keys(change).length === 0 ? 'styles' : restyleKindOf(change);
      if (kind === 'gap' && restyled) {
        kind = 'styles';
        gapToo = true;
      }
    }
    this.lastRestyle = kind;
    const attributes = rendererAttributes(settings, view.isFixedLayout || !!view.book?.isPDF);
    const set = (name: string) => {
      const value = attributes[name];
      if (value === null || value === undefined) renderer.removeAttribute(name);
      else renderer.setAttribute(name, value);
    };
    if (kind === 'gap') {
      set('gap');
      return;
    }
    renderer.setStyles?.(contentStyles(settings, theme, { mobile: mobile(), webFontFaces: faces }));
    if (kind === 'layout') for (const name of Object.keys(attributes)) set(name);
    else if (gapToo) set('gap');
    if (view.book && typeof settings.writingMode === 'string') {
      if (settings.writingMode === 'horizontal-tb') view.book.dir = 'ltr';
      else if (settings.writingMode === 'vertical-rl' || settings.writingMode === 'horizontal-rl') view.book.dir = 'rtl';
    }
  }

  // ----- input of the page -----

  /** Whether a window message came from one of this view's own documents. */
  isOwnSource(source: MessageEventSource | null): boolean {
    if (!source) return false;
    return (this.#renderer()?.getContents() ?? []).some((c) => c.doc.defaultView === source);
  }

  onMessage(event: MessageEvent): void {
    if (!this.isOwnSource(event.source)) return;
    const data = event.data as Record<string, unknown> | null;
    if (!data || data.bookKey !== this.key) return;
    const source = event.source as Window;
    const frameLeft = (source.frameElement as Element | null)?.getBoundingClientRect().left ?? 0;
    const touch = () => {
      const t = (data.targetTouches as { clientX: number; clientY: number }[] | undefined)?.[0];
      return t ? { x: t.clientX, y: t.clientY } : undefined;
    };
    switch (data.type) {
      case 'iframe-single-click':
        this.#input.singleClick({ clientX: Number(data.clientX), screenX: Number(data.screenX), frameLeft });
        break;
      case 'iframe-wheel':
        this.#input.wheel(Number(data.deltaY));
        break;
      case 'iframe-mouseup':
        this.#input.mouseUp(Number(data.button));
        break;
      case 'iframe-keydown':
        this.#input.key(data as never, 'none');
        break;
      case 'iframe-touchstart':
        this.#input.touchStart(touch());
        break;
      case 'iframe-touchmove':
        this.#input.touchMove(touch());
        break;
      case 'iframe-touchend':
        // the lifted finger is gone from the list: the last move stands in
        this.#input.touchEnd(touch() ?? this.#lastTouch);
        break;
    }
    if (data.type === 'iframe-touchmove' || data.type === 'iframe-touchstart') this.#lastTouch = touch();
  }

  #lastTouch: { x: number; y: number } | undefined;

  /** How the last settings change was rendered (tests read it). */
  lastRestyle: ReturnType<typeof restyleKindOf> | null = null;

  onKeyDown(event: KeyboardEvent): void {
    const focus = focusKindOf(document.activeElement);
    if (this.#input.key(event, focus)) event.preventDefault();
  }

  reloadShortcuts(): void {
    this.#shortcuts = shortcutTableOf(this.#options.shortcuts?.());
  }

  // ----- footnotes -----

  #onLink(event: CustomEvent<{ a: Element; href: string }>): void {
    const { a, href } = event.detail;
    if (!isNoteReference(a) && !looksLikeFootnoteLink(a)) return;
    event.preventDefault();
    void this.#showFootnote(a, href);
  }

  async #showFootnote(a: Element, href: string): Promise<void> {
    const view = this.#view;
    if (!view) return;
    try {
      const target = await view.resolveNavigation(href);
      const section = target ? view.book?.sections[target.index] : undefined;
      const doc = await section?.createDocument?.();
      const anchor = doc && typeof target?.anchor === 'function' ? target.anchor(doc) : null;
      const element = anchor && (anchor as Element).tagName ? (anchor as Element) : null;
      const note = element ? noteElementOf(element) : null;
      const text = note ? noteText(note) : '';
      if (!doc || !note || !text) throw new Error('Failed to extract footnote');
      const faces = this.#options.webFontFaces?.(this.#settings()) ?? '';
      const styles = contentStyles(this.#settings(), this.#options.theme(), { footnote: true, mobile: mobile(), webFontFaces: faces });
      this.#popup(a, text, noteKindOf(note), { ...footnoteBook(doc, note, view.book?.dir), styles });
    } catch (error) {
      console.warn('Footnote failed, following the link', error);
      await view.goTo(href);
    }
  }

  #popup(a: Element, text: string, kind: string, note: FootnotePopup['note']): void {
    const frame = a.ownerDocument.defaultView?.frameElement?.getBoundingClientRect();
    const box = a.getBoundingClientRect();
    const left = (frame?.left ?? 0) + box.left;
    const top = (frame?.top ?? 0) + box.top;
    useFootnoteStore.getState().show({
      bookKey: this.key,
      text,
      kind,
      anchor: { left, top, right: left + box.width, bottom: top + box.height },
      vertical: !!this.#settings().vertical,
      note,
    });
  }

  // ----- reload and close -----

  reload(): Promise<void> {
    if (this.#reloading) {
      this.#reloadQueued = true;
      return this.#reloading;
    }
    const run = async () => {
      const view = this.#view;
      const last = view?.lastLocation?.cfi;
      const book = this.#book();
      if (!view || !last || !book) return;
      this.flushProgress();
      this.#unlistenRenderer();
      view.close();
      await view.open(book);
      readerHooks().installTranslationHooks(view, this.key);
      this.#listenRenderer();
      this.applySettings(true);
      await view.goTo(last);
      bus(AppEvents.viewReloaded, { bookKey: this.key });
    };
    this.#reloading = (async () => {
      try {
        do {
          this.#reloadQueued = false;
          await run();
        } while (this.#reloadQueued && !this.#closed);
      } finally {
        this.#reloading = null;
      }
    })();
    return this.#reloading;
  }

  close(): void {
    this.flushProgress();
    this.#closed = true;
    this.#input.dispose();
    this.#stopSvgRefit?.();
    const view = this.#view;
    this.#view = null;
    this.#unlistenRenderer();
    try {
      view?.close();
    } catch (error) {
      console.error('Closing the view failed', error);
    }
    view?.remove();
  }
}
