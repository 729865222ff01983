// `vox-view`: the reading surface of one open book. It picks the renderer,
// keeps the position, history, annotations and search hits, and hosts the
// speech-mark generator and the media-overlay player.
import type { Book, ResolvedTarget, TocItem } from '../model/index.ts';
import { anchorWithFallbacks, getCFIFilterConfig, isInTranslation, setCFIFilterConfig, translationFilter, type CFIFilterConfig } from '../cfi-fallback/index.ts';
import * as CFI from '../epubcfi/index.ts';
import { Overlayer, type DrawFunction, type DrawOptions } from '../overlayer/index.ts';
import { searchBook, searchMatcher, type BookSearchHit, type BookTexts, type SearchOptions } from '../search/index.ts';
import { textWalker } from '../text-walker/index.ts';
import { TTS, type Granularity, type SsmlRule } from '../tts/index.ts';
import { CursorAutohider } from './cursor.ts';
import { NavigationHistory } from './history.ts';
import { bookLanguage, type BookLanguage } from './language.ts';
import { handleLinks, type OpenExternal } from './links.ts';
import { makeBook, type BookInput } from './make-book.ts';
import { SectionProgress, TOCProgress, type Progress } from './progress.ts';
import { createRenderer, type Renderer, type ShownContent } from './renderers.ts';

export const SEARCH_PREFIX = 'vox-search:';

export interface Annotation {
  value: string;
  [key: string]: unknown;
}

export interface Location extends Partial<Progress> {
  startFraction?: number;
  tocItem?: TocItem | null;
  pageItem?: TocItem | null;
  cfi: string;
  range?: Range | null;
  reason?: string;
}

export type NavigationTarget = number | string | { fraction: number } | ResolvedTarget;

interface RelocateDetail {
  reason: string;
  range?: Range | null;
  index: number;
  fraction: number;
  size: number;
}

interface MediaOverlayPlayer extends EventTarget {
  start(sectionIndex: number): Promise<void>;
  stop?(): void;
}

export interface SearchRequest extends SearchOptions {
  query: string;
  index?: number;
  hideAnnotations?: boolean;
}

export type SearchRecord = BookSearchHit | { label: string; subitems: BookSearchHit[] } | { progress: number } | 'done';

const isRange = (x: unknown): x is Range => !!x && typeof (x as Range).cloneRange === 'function';
const describe = (target: unknown) => (typeof target === 'string' ? target : JSON.stringify(target));

function isBook(input: unknown): input is Book {
  return !!input && typeof input === 'object' && Array.isArray((input as Book).sections);
}

// Without translated elements the filter counts the same nodes, only slower.
function hasTranslations(range: Range): boolean {
  return documentHasTranslations(range.startContainer.ownerDocument);
}

function documentHasTranslations(doc: Document | null): boolean {
  const { attrName, attrValue, enabled } = getCFIFilterConfig();
  if (!enabled || !doc) return false;
  try {
    return !!doc.querySelector(`[${attrName}="${attrValue.replace(/["\\]/g, '\\$&')}"]`);
  } catch {
    return true;
  }
}

const SHADOW_CSS = ':host { display: block; position: relative; } :host > * { width: 100%; height: 100%; }';

export class View extends HTMLElement {
  book: Book | null = null;
  language: BookLanguage = {};
  renderer: Renderer | null = null;
  isFixedLayout = false;
  lastLocation: Location | null = null;
  history = new NavigationHistory();
  tts: TTS | null = null;
  mediaOverlay: MediaOverlayPlayer | null = null;
  /** Where outside http and https addresses go (the desktop's URL opener); unset, they open nothing. */
  openExternal: OpenExternal | null = null;
  #warnedNoOpener = false;

  readonly #root = this.attachShadow({ mode: 'open' });
  readonly #cursor = new CursorAutohider(this, () => this.hasAttribute('autohide-cursor'));
  #sectionProgress: SectionProgress | null = null;
  #tocProgress: TOCProgress | null = null;
  #pageProgress: TOCProgress | null = null;
  #searchResults = new Map<number, Annotation[]>();
  // The open book's section texts, kept by its first search for the next ones.
  #texts: BookTexts = new Map();
  #ttsDoc: Document | null = null;
  #loadedAhead = new WeakSet<Document>();
  #mediaActive: { element: WeakRef<Element>; classes: [string, string | undefined] } | null = null;
  #mediaListeners: [string, EventListener][] = [];

  constructor() {
    super();
    const style = document.createElement('style');
    style.textContent = SHADOW_CSS;
    this.#root.append(style);
    this.history.addEventListener('popstate', (e) => {
      const target = this.resolveNavigation((e as CustomEvent).detail.state as NavigationTarget);
      if (target) void Promise.resolve(target).then((t) => t && this.renderer?.goTo(t));
    });
  }

  // ----- opening and closing -----

  async open(input: Book | BookInput): Promise<void> {
    const book = isBook(input) ? input : await makeBook(input);
    this.book = book;
    this.#texts = new Map();
    this.language = bookLanguage(book.metadata?.language);
    // the renderer's code loads while the contents are indexed
    const created = createRenderer(book);
    created.catch(() => {});
    if (book.splitTOCHref && book.getTOCFragment) {
      const ids = book.sections.map((s) => s.id);
      const splitHref = (href: string) => book.splitTOCHref!(href);
      const getFragment = (doc: Document, fragment: unknown) => book.getTOCFragment!(doc, fragment);
      this.#sectionProgress = new SectionProgress(book.sections, 1500, 1600);
      this.#tocProgress = new TOCProgress();
      await this.#tocProgress.init({ toc: book.toc ?? [], ids, splitHref, getFragment });
      this.#pageProgress = new TOCProgress();
      await this.#pageProgress.init({ toc: book.pageList ?? [], ids, splitHref, getFragment });
    }
    this.isFixedLayout = book.rendition?.layout === 'pre-paginated';
    const renderer = await created;
    renderer.setAttribute('exportparts', 'head,foot,filter,container');
    renderer.addEventListener('load', (e) => this.#onLoad((e as CustomEvent).detail));
    renderer.addEventListener('relocate', (e) => this.#onRelocate((e as CustomEvent).detail));
    renderer.addEventListener('container-resize', (e) =>
      this.dispatchEvent(new CustomEvent('container-resize', { detail: (e as CustomEvent).detail })),
    );
    renderer.addEventListener('create-overlayer', (e) => this.#onCreateOverlayer((e as CustomEvent).detail));
    await renderer.open(book);
    this.#root.append(renderer);
    this.renderer = renderer;
    if (book.sections.some((s) => s.mediaOverlay) && book.getMediaOverlay) this.#connectMediaOverlay(book.getMediaOverlay() as MediaOverlayPlayer);
  }

  #openOutside(url: string): Promise<void> | void {
    if (this.openExternal) return this.openExternal(url);
    if (!this.#warnedNoOpener) {
      this.#warnedNoOpener = true;
      console.warn('Not opening a book link: the view has no link opener');
    }
  }

  close(): void {
    const renderer = this.renderer;
    this.renderer = null;
    try {
      renderer?.destroy();
    } catch (error) {
      console.error('Renderer failed to close', error);
    } finally {
      renderer?.remove();
    }
    this.book = null;
    this.language = {};
    this.isFixedLayout = false;
    this.#sectionProgress = null;
    this.#tocProgress = null;
    this.#pageProgress = null;
    this.#searchResults = new Map();
    this.#texts = new Map();
    this.lastLocation = null;
    this.history.clear();
    this.tts?.destroy();
    this.tts = null;
    this.#ttsDoc = null;
    this.#disconnectMediaOverlay();
    this.#cursor.stop();
  }

  async init({ lastLocation, showTextStart }: { lastLocation?: NavigationTarget | null; showTextStart?: boolean } = {}): Promise<void> {
    try {
      const resolved = lastLocation != null ? await this.resolveNavigation(lastLocation) : undefined;
      if (resolved) {
        await this.renderer?.goTo(resolved);
        this.history.pushState(lastLocation);
      } else if (showTextStart) await this.goToTextStart();
      else {
        this.history.pushState({ fraction: 0 });
        await this.renderer?.goTo({ index: 0, anchor: 0 });
      }
    } catch (error) {
      console.error(`Could not go to ${describe(lastLocation ?? { fraction: 0 })}`, error);
    }
  }

  // ----- events of the renderer -----

  // `ahead`: the document was loaded to be shown later; speech hears of it when it is shown.
  #onLoad({ doc, index, ahead }: { doc: Document; index: number; ahead?: boolean }): void {
    const root = doc.documentElement;
    const { canonical, isCJK, direction } = this.language;
    if (canonical && !root.getAttribute('lang')) root.setAttribute('lang', canonical);
    if (!isCJK && direction && !root.getAttribute('dir')) root.setAttribute('dir', direction);
    const view = this;
    handleLinks(
      {
        // a closed view lets go of its book even while old documents linger
        get book() {
          return view.book;
        },
        dispatch: (type, detail) => this.dispatchEvent(new CustomEvent(type, { detail, cancelable: true })),
        goTo: (href) => this.goTo(href),
        openExternal: (url) => this.#openOutside(url),
      },
      doc,
      index,
    );
    this.#cursor.extend(root as HTMLElement);
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
    if (ahead) this.#loadedAhead.add(doc);
    else this.#newSpeechTarget(doc, index);
  }

  #newSpeechTarget(doc: Document, index: number): void {
    if (this.tts && this.#ttsDoc !== doc) this.tts.fireTtsTargetIntersecting({ intersecting: false, sectionIndex: index, doc }, true);
  }

  #onRelocate({ reason, range, index, fraction, size }: RelocateDetail): void {
    const book = this.book;
    if (!book) return;
    const sections = this.#sectionProgress;
    const progress: Partial<Progress> & { startFraction?: number } = sections?.getProgress(index, fraction, size) ?? {};
    if (sections) progress.startFraction = sections.getProgress(index, fraction).fraction;
    if (this.isFixedLayout && progress.section) {
      const { total } = progress.section;
      progress.section.next = Math.min(total, index + Math.max(1, Math.ceil(size || 1)));
    }
    const tocItem = this.#progressOf(this.#tocProgress, index, range);
    const pageItem = this.#progressOf(this.#pageProgress, index, range);
    const cfi = this.getCFI(index, range);
    this.lastLocation = { ...progress, tocItem, pageItem, cfi, range };
    if (['snap', 'page', 'scroll'].includes(reason) || (book.isPDF && reason === 'user-scroll')) this.history.replaceState(cfi);
    const detail = book.isPDF ? { ...this.lastLocation, reason } : this.lastLocation;
    this.dispatchEvent(new CustomEvent('relocate', { detail }));
  }

  #progressOf(progress: TOCProgress | null, index: number, range?: Range | null): TocItem | null | undefined {
    try {
      return progress?.getProgress(index, range);
    } catch (error) {
      console.warn(`Could not get the table-of-contents item of section ${index}`, error);
      return null;
    }
  }

  #onCreateOverlayer({ doc, index, attach }: { doc: Document; index: number; attach(overlayer: Overlayer): void }): void {
    if (this.#loadedAhead.delete(doc)) this.#newSpeechTarget(doc, index);
    const overlayer = new Overlayer(doc);
    const hit = (x: number, y: number) => {
      const [value, range, badge] = overlayer.hitTest({ x, y });
      if (!value || value.startsWith(SEARCH_PREFIX)) return;
      const detail: Record<string, unknown> = { value, index, range };
      if (badge) detail.badge = true;
      this.dispatchEvent(new CustomEvent('show-annotation', { detail }));
    };
    doc.addEventListener('click', (e) => hit(e.clientX, e.clientY));
    overlayer.element.addEventListener('click', (e) => {
      const box = overlayer.element.getBoundingClientRect();
      hit(e.clientX - box.left, e.clientY - box.top);
    });
    attach(overlayer);
    for (const { value } of this.#searchResults.get(index) ?? []) {
      overlayer.add(value, (d) => this.#searchRange(d, value), Overlayer.outline);
    }
    this.dispatchEvent(new CustomEvent('create-overlay', { detail: { index } }));
  }

  #searchRange(doc: Document, value: string): Range {
    const anchor = this.resolveCFI(value.slice(SEARCH_PREFIX.length)).anchor;
    const range = typeof anchor === 'function' ? anchor(doc) : null;
    return (isRange(range) ? range : null) as Range;
  }

  // ----- positions -----

  /**
   * The CFI of a section, or of a range in it. Inserted translations are left
   * out of the numbering, so a point inside one names the translation's place
   * in its paragraph; with `inTranslation` such a range is addressed where it
   * stands instead, which holds only while that translation is shown (marks
   * drawn over translated text).
   */
  getCFI(index: number, range?: Range | null, options: { inTranslation?: boolean } = {}): string {
    const base = this.book?.sections[index]?.cfi ?? CFI.fake.fromIndex(index);
    if (!isRange(range)) return base;
    try {
      const inside = options.inTranslation && (isInTranslation(range.startContainer) || isInTranslation(range.endContainer));
      const filter = !inside && hasTranslations(range) ? translationFilter() : undefined;
      return CFI.joinIndir(base, CFI.fromRange(range, filter));
    } catch (error) {
      console.warn(`Could not make a CFI in section ${index}`, error);
      return base;
    }
  }

  #textCFI(index: number, start: CFI.Path, end: CFI.Path): string {
    const base = this.book?.sections[index]?.cfi ?? CFI.fake.fromIndex(index);
    return CFI.joinIndir(base, CFI.fromPaths(start, end));
  }

  resolveCFI(cfi: string): ResolvedTarget {
    const book = this.book;
    if (book?.resolveCFI) return book.resolveCFI(cfi);
    const parts = CFI.parse(cfi);
    const paths = CFI.isRange(parts) ? parts.parent : parts;
    // the first indirection names the section: /6/ then twice its index plus two
    const index = CFI.fake.toIndex(paths[0] ?? []);
    const inner: CFI.CFI = CFI.isRange(parts) ? { parent: parts.parent.slice(1), start: parts.start, end: parts.end } : parts.slice(1);
    const empty = !CFI.isRange(inner) && !inner.length;
    return { index, anchor: empty ? 0 : (doc: Document) => anchorWithFallbacks(doc, inner, cfi) };
  }

  setCFIFilterConfig(config: Partial<CFIFilterConfig>): void {
    setCFIFilterConfig(config);
  }

  resolveNavigation(target: NavigationTarget): ResolvedTarget | Promise<ResolvedTarget | undefined> | undefined {
    const resolved = this.#resolve(target);
    const inBook = (t: ResolvedTarget | undefined) => {
      if (!t || (Number.isInteger(t.index) && t.index >= 0 && t.index < (this.book?.sections.length ?? 0))) return t;
      return this.#unresolved(target);
    };
    return resolved instanceof Promise ? resolved.then(inBook) : inBook(resolved);
  }

  #resolve(target: NavigationTarget): ResolvedTarget | Promise<ResolvedTarget | undefined> | undefined {
    try {
      const book = this.book!;
      if (typeof target === 'number') return { index: target };
      if (target && typeof target === 'object' && typeof (target as { fraction?: unknown }).fraction === 'number') {
        const [index, anchor] = this.#sectionProgress!.getSection((target as { fraction: number }).fraction);
        return { index, anchor };
      }
      if (typeof target === 'string') {
        if (CFI.isCFI(target)) return this.resolveCFI(target);
        const resolved = book.resolveHref!(target);
        if (resolved && typeof (resolved as unknown as Promise<unknown>).then === 'function') {
          return Promise.resolve(resolved as unknown as Promise<ResolvedTarget>).then(
            (t) => t ?? this.#unresolved(target),
            (error: unknown) => this.#unresolved(target, error),
          );
        }
        return resolved ?? this.#unresolved(target);
      }
      if (target && typeof target === 'object' && typeof (target as ResolvedTarget).index === 'number') return target as ResolvedTarget;
    } catch (error) {
      return this.#unresolved(target, error);
    }
    return this.#unresolved(target);
  }

  #unresolved(target: unknown, error?: unknown): undefined {
    console.error(`Could not resolve target ${describe(target)}`, ...(error ? [error] : []));
    return undefined;
  }

  async goTo(target: NavigationTarget): Promise<ResolvedTarget | undefined> {
    try {
      const resolved = await this.resolveNavigation(target);
      if (!resolved) return undefined;
      await this.renderer?.goTo(resolved);
      this.history.pushState(target);
      return resolved;
    } catch (error) {
      console.error(`Could not go to ${describe(target)}`, error);
      return undefined;
    }
  }

  /** Lets the renderer read a target's section before it is asked to go there (a contents entry pointed at). */
  async readAhead(target: NavigationTarget): Promise<void> {
    const renderer = this.renderer as (Renderer & { readAhead?(index: number): void }) | null;
    if (!renderer?.readAhead) return;
    const resolved = await this.resolveNavigation(target);
    if (resolved && this.renderer === renderer) renderer.readAhead(resolved.index);
  }

  async goToFraction(fraction: number): Promise<void> {
    try {
      const resolved = await this.resolveNavigation({ fraction });
      if (!resolved) return;
      await this.renderer?.goTo(resolved);
      this.history.pushState({ fraction });
    } catch (error) {
      console.error(`Could not go to ${describe({ fraction })}`, error);
    }
  }

  async select(target: NavigationTarget): Promise<void> {
    try {
      const resolved = await this.resolveNavigation(target);
      if (!resolved) return;
      // The fixed-size renderers select through their own call; the paginator through goTo.
      const renderer = this.renderer;
      if (renderer?.select) await renderer.select(resolved);
      else await renderer?.goTo({ ...resolved, select: true });
      this.history.pushState(target);
    } catch (error) {
      console.error(`Could not go to ${describe(target)}`, error);
    }
  }

  deselect(): void {
    for (const { doc } of this.renderer?.getContents() ?? []) doc.defaultView?.getSelection()?.removeAllRanges();
  }

  async goToTextStart(): Promise<void> {
    const landmark = this.book?.landmarks?.find(({ type }) => type?.some((t) => t.includes('bodymatter') || t.includes('text')));
    if (landmark) {
      await this.goTo(landmark.href);
      return;
    }
    const index = this.book?.sections.findIndex((s) => s.linear !== 'no') ?? -1;
    await this.goTo(Math.max(0, index));
  }

  prev(distance?: number): Promise<void> | void {
    return this.renderer?.prev(distance);
  }

  next(distance?: number): Promise<void> | void {
    return this.renderer?.next(distance);
  }

  goLeft(): Promise<void> | void {
    return this.book?.dir === 'rtl' ? this.next() : this.prev();
  }

  goRight(): Promise<void> | void {
    return this.book?.dir === 'rtl' ? this.prev() : this.next();
  }

  getSectionFractions(): number[] {
    return (this.#sectionProgress?.sectionFractions ?? []).map((f) => f + 2 ** -52);
  }

  getProgressOf(index: number, range?: Range | null): { tocItem: TocItem | null | undefined; pageItem: TocItem | null | undefined } {
    return { tocItem: this.#progressOf(this.#tocProgress, index, range), pageItem: this.#progressOf(this.#pageProgress, index, range) };
  }

  async getTOCItemOf(target: NavigationTarget): Promise<TocItem | null | undefined> {
    try {
      const { index, anchor } = (await this.resolveNavigation(target))!;
      const doc = await this.book!.sections[index]!.createDocument!();
      const found = typeof anchor === 'function' ? anchor(doc) : null;
      const range = isRange(found) ? found : null;
      return this.#tocProgress?.getProgress(index, range);
    } catch (error) {
      console.error(`Could not get ${describe(target)}`, error);
      return undefined;
    }
  }

  getContainerWidth(): number {
    return this.renderer?.getContainerWidth() ?? 0;
  }

  // ----- annotations -----

  #shown(index: number): ShownContent | undefined {
    return this.renderer?.getContents().find((c) => c.index === index && c.overlayer);
  }

  async addAnnotation(annotation: Annotation, remove = false): Promise<{ index: number; label: string } | undefined> {
    const { value } = annotation;
    if (value.startsWith(SEARCH_PREFIX)) {
      const { index } = this.resolveCFI(value.slice(SEARCH_PREFIX.length));
      const overlayer = this.#shown(index)?.overlayer;
      if (remove) overlayer?.remove(value);
      else overlayer?.add(value, (doc) => this.#searchRange(doc, value), Overlayer.outline);
      return undefined;
    }
    const resolved = await this.resolveNavigation(value);
    if (!resolved) return undefined;
    const { index, anchor } = resolved;
    const shown = this.#shown(index);
    if (shown?.overlayer) {
      const { overlayer, doc } = shown;
      overlayer.remove(value);
      if (!remove) {
        const found = typeof anchor === 'function' ? anchor(doc) : null;
        const range = isRange(found) ? found : null;
        if (range) {
          // a section's annotations come one after another: their elements go in together
          const draw = (func: DrawFunction, options?: DrawOptions) => overlayer.queue(value, range, func, options);
          this.dispatchEvent(new CustomEvent('draw-annotation', { detail: { draw, annotation, doc, range } }));
        }
      }
    }
    const label = this.#progressOf(this.#tocProgress, index)?.label ?? '';
    return { index, label };
  }

  deleteAnnotation(annotation: Annotation): Promise<{ index: number; label: string } | undefined> {
    return this.addAnnotation(annotation, true);
  }

  async showAnnotation(annotation: Annotation): Promise<void> {
    const { value } = annotation;
    const resolved = await this.goTo(value);
    if (!resolved) return;
    const { index, anchor } = resolved;
    const doc = this.renderer?.getContents().find((c) => c.index === index)?.doc;
    const found = doc && typeof anchor === 'function' ? anchor(doc) : null;
    this.dispatchEvent(new CustomEvent('show-annotation', { detail: { value, index, range: isRange(found) ? found : null } }));
  }

  // ----- search -----

  async *search({ query, index, hideAnnotations = false, ...options }: SearchRequest): AsyncGenerator<SearchRecord> {
    this.clearSearch();
    const book = this.book;
    if (!book) return;
    const matcher = searchMatcher(textWalker, { defaultLocale: this.language.canonical, ...options });
    const records = searchBook(book, matcher, {
      query,
      index,
      cfiOf: (i, range) => this.getCFI(i, range),
      labelOf: (i) => this.#progressOf(this.#tocProgress, i)?.label ?? '',
      texts: this.#texts,
      textCfiOf: (i, start, end) => this.#textCFI(i, start, end),
      // inserted translations change the numbering a CFI is made with
      keepText: (doc) => !documentHasTranslations(doc),
    });
    const store = (i: number, hits: BookSearchHit[]) => {
      const list = this.#searchResults.get(i) ?? [];
      const added = hits.map(({ cfi }) => ({ value: SEARCH_PREFIX + cfi }));
      this.#searchResults.set(i, [...list, ...added]);
      if (!hideAnnotations) for (const annotation of added) this.#draw(annotation);
    };
    for await (const record of records) {
      if (record === 'done' || 'progress' in record) yield record;
      else if ('subitems' in record) {
        store(record.index, record.subitems);
        yield { label: record.label, subitems: record.subitems };
      } else {
        store(index!, [record]);
        yield record;
      }
    }
  }

  /** Drops the text a search kept of one section (or of all): its document now reads otherwise. */
  forgetSectionText(index?: number): void {
    if (index === undefined) this.#texts.clear();
    else this.#texts.delete(index);
  }

  #draw(annotation: Annotation, remove = false): void {
    this.addAnnotation(annotation, remove).catch((error: unknown) => console.warn('Could not draw a search hit', error));
  }

  clearSearch(): void {
    for (const list of this.#searchResults.values()) for (const annotation of list) this.#draw(annotation, true);
    this.#searchResults.clear();
  }

  // ----- speech marks -----

  initTTS(
    granularity: Granularity = 'word',
    highlight?: (range: Range) => void,
    options: { ssmlRules?: SsmlRule[] } = {},
  ): TTS | null {
    const shown = this.renderer?.getContents()[0];
    if (!shown) return null;
    if (this.tts && this.#ttsDoc === shown.doc) return this.tts;
    this.tts?.destroy();
    const renderer = this.renderer!;
    const show = highlight ?? ((range: Range) => void renderer.scrollToAnchor?.(range, true));
    this.tts = new TTS(shown.doc, textWalker, show, granularity, renderer, options);
    this.#ttsDoc = shown.doc;
    return this.tts;
  }

  updateTTSConfigs(config: { ssmlRules?: SsmlRule[] }): void {
    this.tts?.updateConfigs(config);
  }

  // ----- media overlays -----

  #connectMediaOverlay(player: MediaOverlayPlayer): void {
    this.mediaOverlay = player;
    const on = (type: string, listener: (e: CustomEvent) => void) => {
      const l = listener as EventListener;
      player.addEventListener(type, l);
      this.#mediaListeners.push([type, l]);
    };
    on('highlight', (e) => void this.#mediaHighlight((e.detail as { text: string }).text));
    on('unhighlight', () => this.#mediaUnhighlight());
  }

  #disconnectMediaOverlay(): void {
    const player = this.mediaOverlay;
    this.#mediaUnhighlight();
    for (const [type, listener] of this.#mediaListeners) player?.removeEventListener(type, listener);
    this.#mediaListeners = [];
    player?.stop?.();
    this.mediaOverlay = null;
  }

  async #mediaHighlight(text: string): Promise<void> {
    const resolved = await this.resolveNavigation(text);
    if (!resolved) return;
    await this.renderer?.goTo(resolved);
    const { index, anchor } = resolved;
    const doc = this.renderer?.getContents().find((c) => c.index === index)?.doc;
    const el = doc && typeof anchor === 'function' ? anchor(doc) : null;
    if (!el || typeof (el as Element).classList !== 'object') return;
    const media = (this.book?.media ?? {}) as { activeClass?: string; playbackActiveClass?: string };
    const active = media.activeClass ?? '';
    const playing = media.playbackActiveClass || undefined;
    if (active) (el as Element).classList.add(active);
    if (playing) doc!.documentElement.classList.add(playing);
    this.#mediaActive = { element: new WeakRef(el as Element), classes: [active, playing] };
  }

  #mediaUnhighlight(): void {
    const active = this.#mediaActive;
    this.#mediaActive = null;
    const el = active?.element.deref();
    if (!el || !active) return;
    const [cls, playing] = active.classes;
    if (cls) el.classList.remove(cls);
    if (playing) el.ownerDocument.documentElement.classList.remove(playing);
  }

  async startMediaOverlay(): Promise<void> {
    const index = this.renderer?.getContents()[0]?.index ?? 0;
    await this.mediaOverlay?.start(index);
  }
}
