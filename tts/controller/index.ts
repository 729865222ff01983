// The read-aloud engine of one open book: chooses between the service and the
// system voices, starts reading from a text, keeps the next batch flowing
// while the current one plays, and moves by sentence, rate and voice.
import type { View } from '@/reader-engine/view';
import { appEventBus } from '@/core/events/index.ts';
import { logger } from '@/core/logging/index.ts';
import { TTSSentenceCache, type SynthesizedSentence } from '../audio/sentenceCache.ts';
import type { PdfTextLocation } from '../audio/preload.ts';
import type { CloneInfo, TTSBoundaryEvent, TTSClient } from '../clientTypes.ts';
import { OnlineVoiceClient } from '../playback/OnlineVoiceClient.ts';
import { axisPosition } from '../playback/highlighter.ts';
import { findOccurrence, rangeOffsets } from '../playback/sentenceRange.ts';
import { sectionTextIndex } from '../playback/textIndex.ts';
import { readAloudFlags } from '../playback/state.ts';
import { getTTSManager } from '../protocol/instance.ts';
import type { SizeSpec } from '../text/cut.ts';
import { NativeTTSController } from '../system/NativeTTSController.ts';
import { WebSpeechClient } from '../system/WebSpeechClient.ts';
import { loadTTSVoices } from '../voices/index.ts';
import { useTTSVoiceListStore } from '../voices/voiceListStore.ts';
import type { TTSVoice } from '../voices/types.ts';
import { findAdjacentSentence } from './adjacent.ts';
import { PdfTTSBufferController } from './PdfTTSBufferController.ts';
import { subtitleBoundary } from './subtitle.ts';
import type { ControllerManager, PdfNativeReaderLike, ReadAloudControllerOptions, ReadAloudState, SpeakInput, TTSReportContext } from './types.ts';

export type * from './types.ts';
export { PdfTTSBufferController, type PdfBufferHost, type PdfChunk } from './PdfTTSBufferController.ts';
export { subtitleBoundary } from './subtitle.ts';

const START_DEBOUNCE_MS = 300;
const SECTION_SETTLE_MS = 300;
const LOW_PLAYBACK_SENTENCES = 2;

export const isPausedLike = (state: string) => state === 'paused' || state.endsWith('-paused');

export function newBatchId(): string {
  return `tts-preload-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

const CJK = /^(zh|ja|ko)/i;

function isSsmlOptions(options: string | undefined): boolean {
  if (!options) return false;
  try {
    return (JSON.parse(options) as { ssml?: unknown } | null)?.ssml === true;
  } catch {
    return false;
  }
}

interface WordPagination {
  range: Range;
  visible: number;
  turned: boolean;
}

export class WSTTSController extends EventTarget {
  state: ReadAloudState = 'stopped';
  ttsRate = 1;
  /** Called by system-voice reading when it ends or fails; the panel then stops. */
  onFinish: (() => void) | null = null;
  configs: Record<string, unknown> = {};
  ttsClient: TTSClient;
  readonly ttsWebClient: WebSpeechClient;
  readonly ttsEdgeClient: OnlineVoiceClient;
  readonly ttsNativeController: NativeTTSController;
  ttsEdgeClientInitFailed = false;
  /** The voice the built-in voices read in place of, while the speech service cannot be used. */
  private standInFor: string | null = null;
  ttsWebVoices: TTSVoice[] = [];
  ttsEdgeVoices: TTSVoice[] = [];
  highlighterRest: (() => void) | null = null;

  private readonly manager: () => ControllerManager;
  private readonly dispatch: (name: string, detail: unknown) => unknown;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly unlisten: () => void;
  private playRange: Range | null = null;
  private abort = new AbortController();
  private playback: Promise<void> | null = null;
  private autoPreload = false;
  private batchId = '';
  private firstAudioLoaded = false;
  private batchReceived = false;
  private fetching = false;
  private preloadSuspended = false;
  private preloadGeneration = 0;
  private preloadRequested = false;
  private restartFromCursor = false;
  private pauseAfterPreload = false;
  private resetConnection = false;
  private speakSeq = 0;
  private playbackSeq = 0;
  private model = '';
  private pagination: WordPagination | null = null;
  private lastBoundarySentence: string | null = null;
  private pdfBuffer: PdfTTSBufferController | null = null;
  private pdfReader: PdfNativeReaderLike | null = null;
  /** Reading restarts here on resume after a move past what was synthesised. */
  private pendingStart: string | null = null;
  private readonly webClientForNative: WebSpeechClient;

  constructor(
    readonly view: View,
    readonly bookKey: string,
    readonly options: ReadAloudControllerOptions,
  ) {
    super();
    const deps = options.deps ?? {};
    this.manager = deps.manager ?? getTTSManager;
    this.dispatch = deps.dispatch ?? ((name, detail) => appEventBus.dispatch(name, detail));
    this.sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.ttsEdgeClient = deps.serviceClient?.() ?? new OnlineVoiceClient();
    this.ttsWebClient = deps.webClient?.() ?? new WebSpeechClient();
    this.webClientForNative = deps.webClient?.() ?? new WebSpeechClient();
    this.ttsNativeController = deps.nativeController?.(view, this.webClientForNative) ?? new NativeTTSController(view, this.webClientForNative);
    // System-voice reading reports on itself; the panel hears the bus.
    this.ttsNativeController.addEventListener('tts-preload', (event) => void this.dispatch('tts-preload', { bookKey, value: !!(event as CustomEvent).detail }));
    this.ttsNativeController.addEventListener('tts-error', (event) => {
      const message = String(((event as CustomEvent).detail as { message?: unknown } | null)?.message ?? '');
      void this.dispatch('tts-system-voice-failed', { bookKey, message });
    });
    this.ttsClient = this.ttsEdgeClient;
    this.ttsEdgeClient.setPayloadOptions(options.payloadOptions);
    this.ttsEdgeClient.setHooks({
      bookKey,
      isPdf: this.isPdf(),
      view: () => this.view as never,
      textCursor: () => this.options.textCursor,
      getPlayRange: () => this.playRange,
      setPlayRange: (range) => void (this.playRange = range),
      onSentenceHighlighted: (sectionIndex, range) => void this.dispatch('tts-highlight-sentence', { bookKey, sectionIndex, range, pdfCursor: null }),
      onAudioLoaded: (batchId) => this.onAudioLoaded(batchId),
      onBufferLow: () => this.onBufferLow(),
      isWaitingForPdfText: () => !!this.options.pdf?.isFetchingText() || !!this.pdfBuffer?.isWaitingForText(),
      highlightPdfSentence: (sentence) => this.highlightPdfSentence(sentence),
    });
    const onComplete = (detail: unknown) => this.onBatchComplete((detail as { batchId?: string } | null)?.batchId);
    if (deps.listen) this.unlisten = deps.listen('tts-preload-paragraph-complete', onComplete);
    else {
      const listener = (event: { detail: unknown }) => onComplete(event.detail);
      appEventBus.on('tts-preload-paragraph-complete', listener);
      this.unlisten = () => appEventBus.off('tts-preload-paragraph-complete', listener);
    }
  }

  private isPdf(): boolean {
    return !!this.view.book?.isPDF && !!this.options.pdf;
  }

  private get batchSize(): SizeSpec {
    return this.options.batchSize ?? 200;
  }

  private flags() {
    return readAloudFlags();
  }

  // ---- setting up ----

  async init(): Promise<void> {
    const lists = useTTSVoiceListStore.getState();
    const web = lists.webLoaded && lists.webVoices.length ? lists.webVoices : undefined;
    await Promise.all([this.ttsWebClient.init(web), this.webClientForNative.init(web)]).catch(() => undefined);
    let ready = false;
    try {
      if (!this.manager().isConfigured()) logger.warn('tts.service.not_configured', { message: 'speech service not configured' });
      else ready = await this.ttsEdgeClient.init(lists.edgeLoaded && lists.edgeVoices.length ? lists.edgeVoices : undefined);
    } catch (error) {
      logger.warn('tts.service.init_failed', { error: error instanceof Error ? error.message : String(error) });
    }
    if (ready) {
      this.ttsClient = this.ttsEdgeClient;
      this.flags().setIsCurrentNativeVoice(false);
    } else {
      this.ttsClient = this.ttsWebClient;
      this.flags().setIsCurrentNativeVoice(true);
      this.ttsEdgeClientInitFailed = true;
      console.warn('[read-aloud][init] the online voices failed, falling back to the system voices');
    }
    const loadLists = this.options.deps?.loadVoiceLists ?? loadTTSVoices;
    await loadLists(this.ttsWebClient, this.ttsEdgeClient).catch(() => undefined);
    this.ttsWebVoices = await this.ttsWebClient.getAllVoices().catch(() => []);
    this.ttsEdgeVoices = await this.ttsEdgeClient.getAllVoices();
  }

  async initViewTTS(): Promise<void> {
    if (this.isPdf()) return;
    if (this.isUsingNativeVoice()) {
      await this.ttsNativeController.initViewTTS();
      return;
    }
    const lang = this.view.language?.canonical ?? '';
    const granularities = this.ttsClient.getGranularities();
    const wanted = CJK.test(lang) ? 'sentence' : 'word';
    const granularity = granularities.includes(wanted) ? wanted : (granularities[0] ?? 'sentence');
    const tts = this.view.initTTS(granularity, (range) => void this.ttsEdgeClient.highlightSentenceByText(range.toString()), this.viewConfigs(this.configs));
    tts?.destroyObserve();
  }

  private viewConfigs(configs: Record<string, unknown>): { ssmlRules?: [] } {
    const rules = configs.ssmlRules;
    return { ...configs, ...(Array.isArray(rules) ? { ssmlRules: rules as [] } : {}) };
  }

  updateViewTTSConfigs(configs: Record<string, unknown>): void {
    this.configs = configs;
    this.view.updateTTSConfigs(this.viewConfigs(configs));
    this.ttsNativeController.updateViewTTSConfigs(configs);
  }

  // ---- starting ----

  private async prepareText(text: string): Promise<string | null> {
    let body = text.trim();
    if (!this.options.transform) return body.replace(/\.\s*$/, '');
    const converted = await this.options.transform(body).catch(() => null);
    if (converted == null) {
      console.warn('[read-aloud][prepare] the text is not converted yet, nothing submitted');
      return null;
    }
    body = converted;
    return body;
  }

  private firstSection(): number {
    const cursor = this.options.textCursor;
    const highlight = cursor.getHighlightSection?.();
    if (typeof highlight === 'number' && this.preloadRequested) return highlight;
    return cursor.getTextCursor()?.sectionIndex ?? TTSSentenceCache.getReadingSection() ?? highlight ?? 0;
  }

  async speak(input: SpeakInput, paused = false): Promise<void> {
    TTSSentenceCache.clearUserBrowsing();
    const text = typeof input === 'string' ? input : input.text;
    const ssml = typeof input === 'string' ? undefined : input.ssml;
    const native = this.isUsingNativeVoice();
    if (!(text ?? '').trim() && !(native && ssml?.trim())) {
      void this.dispatch('tts-preload', false);
      void this.dispatch('tts-stop-no-text', { bookKey: this.bookKey, msgKey: 'reader_tts_not_text' });
      return;
    }
    logger.info('tts.playback.started', { mode: native ? 'native' : 'websocket', paused, characterCount: (text || ssml || '').length });
    const seq = ++this.speakSeq;
    await this.sleep(START_DEBOUNCE_MS);
    if (seq !== this.speakSeq) return;
    this.stopAutoPreload();
    await this.stop(false, false);
    if (seq !== this.speakSeq) return;
    if (this.resetConnection) {
      this.resetConnection = false;
      this.manager().disconnect();
      TTSSentenceCache.resetSentences();
    }
    this.flags().setLastBookBatchId(this.bookKey, '');
    if (native) {
      this.state = paused ? 'paused' : 'playing';
      if (this.isPdf()) {
        const locations = (typeof input === 'string' ? undefined : input.pdfLocations) ?? this.options.pdf?.lastChunk?.()?.locations ?? [];
        await this.nativePdfReader().start(text, locations, paused);
      } else await this.ttsNativeController.speak(ssml ?? text);
      return;
    }
    await this.speakWithService(seq, text, paused, typeof input === 'string' ? undefined : input.pdfLocations);
  }

  private async speakWithService(seq: number, text: string, paused: boolean, pdfLocations?: readonly PdfTextLocation[]): Promise<void> {
    const manager = this.manager();
    try {
      manager.setTTSReportContext({ speed: this.ttsRate, model: this.model || this.getVoiceId(), ssml: isSsmlOptions(this.options.payloadOptions) });
      const began = Date.now();
      await manager.ensureConnected();
      logger.info('tts.connection.ready', { waitMs: Date.now() - began });
    } catch (error) {
      logger.warn('tts.connection.failed', { error: error instanceof Error ? error.message : String(error) });
    }
    if (seq !== this.speakSeq) return;
    this.preloadSuspended = paused;
    manager.resumeTextSubmission();
    const playbackSeq = ++this.playbackSeq;
    this.abort = new AbortController();
    if (!paused) this.state = 'playing';
    void this.dispatch('tts-preload', true);
    this.autoPreload = true;
    this.batchId = newBatchId();
    this.firstAudioLoaded = false;
    this.batchReceived = false;
    const pdf = this.isPdf();
    if (pdf) this.pdfBuffer = this.createPdfBuffer(this.batchId);
    try {
      const body = await this.prepareText(text);
      if (body === null || seq !== this.speakSeq) {
        void this.dispatch('tts-preload', false);
        return;
      }
      const section = this.firstSection();
      this.preloadRequested = true;
      logger.info('tts.preload.started', { batchId: this.batchId, characterCount: body.length });
      const locations = pdf ? (pdfLocations ?? this.options.pdf?.lastChunk?.()?.locations ?? null) : null;
      await this.ttsEdgeClient.preload(
        body,
        true,
        this.batchId,
        this.options.transform ? null : this.options.textCursor.getLastTTSSkipMergePlan(),
        section,
        locations,
        locations ? text : null,
      );
      logger.info('tts.preload.completed', { batchId: this.batchId });
      void this.dispatch('tts-preload', false);
      if (paused) {
        manager.suspendTextSubmission();
        this.state = 'paused';
        this.pauseAfterPreload = true;
        this.flags().setTTSSentenceLoading(false);
        return;
      }
      if (seq !== this.speakSeq || playbackSeq !== this.playbackSeq) return;
      // Resolves once reading has begun; the loop goes on as `playback`.
      void this.runPlayback(playbackSeq);
    } catch (error) {
      if (this.abort.signal.aborted) return;
      logger.error('tts.playback.failed', { error: error instanceof Error ? error.message : String(error) });
      this.state = 'stopped';
    }
  }

  async speakWithInput(input: SpeakInput, paused = false): Promise<void> {
    return this.speak(input, paused);
  }

  async start(input: SpeakInput): Promise<void> {
    return this.speak(input);
  }

  async startWithInput(input: SpeakInput): Promise<void> {
    return this.speak(input);
  }

  async play(): Promise<void> {
    if (this.state === 'playing') return this.pause();
    if (isPausedLike(this.state) && this.canResume()) return this.resume();
    const chunk = await this.options.textCursor.fetchInitialText(this.view as never, null, this.batchSize);
    await this.speak(chunk?.text ?? '');
  }

  // ---- playback ----

  private runPlayback(playbackSeq: number, keepExistingSound = false): Promise<void> {
    const signal = this.abort.signal;
    const loop = (async () => {
      try {
        for await (const event of this.ttsEdgeClient.speak('', signal, { keepExistingSound })) {
          if (playbackSeq !== this.playbackSeq) break;
          this.handleBoundary(event, signal);
        }
      } catch (error) {
        if (signal.aborted) return;
        logger.error('tts.playback.failed', { error: error instanceof Error ? error.message : String(error) });
        this.state = 'stopped';
      }
    })();
    this.playback = loop;
    return loop;
  }

  /** Playback again from the cache's cursor (the interrupted sentence from its start). */
  private rebuildPlayback(): Promise<void> {
    const playbackSeq = ++this.playbackSeq;
    this.abort = new AbortController();
    this.state = 'playing';
    this.manager().resumeTextSubmission();
    this.preloadSuspended = false;
    this.pdfBuffer?.resume();
    this.maybePreloadNext();
    return this.runPlayback(playbackSeq);
  }

  private handleBoundary(event: TTSBoundaryEvent, signal: AbortSignal): void {
    if (event.code === 'end' || event.code === 'error') {
      this.view.tts?.resetLastVoiceTextIndex();
      this.pagination = null;
      if (event.code === 'end' && event.message === 'Book finished') this.state = 'stopped';
      else if (event.code === 'end') this.onBufferLow();
      else if (!signal.aborted && this.state === 'playing') {
        // A sound that failed to load or play: reading stops here.
        logger.error('tts.playback.failed', { error: event.message });
        this.state = 'stopped';
      }
      return;
    }
    if (this.state !== 'playing') return;
    const subtitle = subtitleBoundary(event);
    if (subtitle) void this.dispatch('tts-subtitle-boundary', { bookKey: this.bookKey, ...subtitle });
    if (this.isPdf()) {
      const sentence = TTSSentenceCache.getCurrentSentence();
      if (sentence) this.options.pdf!.highlighter.highlightWord(sentence.sectionIndex, sentence.textOffset ?? 0, sentence.spokenText, event.charOffset ?? 0, event.charLength ?? 0);
      return;
    }
    this.highlighterRest?.();
    this.highlighterRest =
      this.view.tts?.setHighlightWordsByRange(this.playRange, {
        charIndex: event.charIndex,
        charLength: event.charLength,
        plainText: event.plainText,
        currentChar: event.currentChar,
      }) ?? null;
    this.paginateWords(event);
  }

  /** A sentence running past the visible page turns it once, as the voice reaches the page's end. */
  private paginateWords(event: TTSBoundaryEvent): void {
    const range = this.playRange;
    const renderer = this.view.renderer as unknown as { scrolled?: boolean; end?: number; start?: number; size?: number } | null;
    if (!range || !renderer || renderer.scrolled || renderer.end === undefined || TTSSentenceCache.getUserBrowsing()) return;
    if (this.pagination?.range !== range) {
      this.pagination = { range, visible: this.visibleCharacters(range, renderer), turned: false };
    }
    const state = this.pagination;
    if (state.turned || state.visible <= 0 || state.visible >= range.toString().length) return;
    const spoken = (event.charOffset ?? 0) + (event.charLength ?? 0);
    if (spoken < state.visible) return;
    state.turned = true;
    TTSSentenceCache.markTTSSelfNavigate(800);
    void this.view.goRight();
  }

  private visibleCharacters(range: Range, renderer: { start?: number; end?: number; size?: number }): number {
    const doc = range.startContainer.ownerDocument;
    const offsets = doc ? rangeOffsets(doc, range) : null;
    if (!doc || !offsets) return 0;
    const index = sectionTextIndex(doc);
    const rtl = this.view.book?.dir === 'rtl';
    const positionAt = (k: number) => {
      const part = index.rangeAt(offsets.start + k, 1);
      const rect = part?.getClientRects()[0];
      return rect ? axisPosition(doc, rect, renderer, rtl) : null;
    };
    const first = positionAt(0);
    if (first === null || first < (renderer.start ?? 0) || first >= renderer.end!) return 0;
    let low = 0;
    let high = offsets.end - offsets.start;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      const at = positionAt(mid - 1);
      if (at !== null && at < renderer.end!) low = mid;
      else high = mid - 1;
    }
    return low;
  }

  // ---- keeping text flowing ----

  private onAudioLoaded(batchId: string): void {
    if (batchId !== this.batchId) return;
    this.firstAudioLoaded = true;
    this.maybePreloadNext();
  }

  private onBatchComplete(batchId: string | undefined): void {
    if (!batchId || batchId !== this.batchId) return;
    this.batchReceived = true;
    if (this.isPdf()) this.pdfBuffer?.ensureBuffer();
    else this.maybePreloadNext();
  }

  private onBufferLow(): void {
    if (this.isPdf()) {
      this.pdfBuffer?.ensureBuffer();
      return;
    }
    const sentences = TTSSentenceCache.getSentenceArray();
    const last = sentences[sentences.length - 1];
    const left = sentences.length - TTSSentenceCache.getReadIndex();
    if (last && last.batchId === this.batchId && last.isLastSentence && left <= LOW_PLAYBACK_SENTENCES) void this.doPreloadNext();
  }

  private maybePreloadNext(): void {
    if (this.isPdf()) return;
    if (this.firstAudioLoaded && this.batchReceived) void this.doPreloadNext();
  }

  private async doPreloadNext(): Promise<void> {
    if (!this.autoPreload || this.preloadSuspended || this.fetching) return;
    this.fetching = true;
    const generation = this.preloadGeneration;
    try {
      const chunk = await this.options.textCursor.fetchNextText(this.view as never, this.batchSize);
      if (generation !== this.preloadGeneration) return;
      const text = chunk?.text.trim() ? chunk.text : '';
      if (!text) {
        console.info('no more text: the last batch of the book, preloading stops');
        this.flags().setLastBookBatchId(this.bookKey, this.batchId || '-1');
        this.stopAutoPreload();
        return;
      }
      const body = await this.prepareText(text);
      if (generation !== this.preloadGeneration) return;
      if (body === null) {
        this.stopAutoPreload();
        return;
      }
      this.batchId = newBatchId();
      this.firstAudioLoaded = false;
      this.batchReceived = false;
      await this.ttsEdgeClient.preload(
        body,
        false,
        this.batchId,
        this.options.transform ? null : this.options.textCursor.getLastTTSSkipMergePlan(),
        chunk?.startSectionIndex ?? this.options.textCursor.getTextCursor()?.sectionIndex,
      );
    } catch (error) {
      logger.warn('tts.preload.failed', { error: error instanceof Error ? error.message : String(error) });
      this.stopAutoPreload();
    } finally {
      this.fetching = false;
    }
  }

  private stopAutoPreload(): void {
    this.autoPreload = false;
    this.preloadGeneration++;
    this.firstAudioLoaded = false;
    this.batchReceived = false;
    this.fetching = false;
    this.pdfBuffer?.stop();
  }

  private createPdfBuffer(batchId: string): PdfTTSBufferController {
    this.pdfBuffer?.stop();
    const buffer = new PdfTTSBufferController({
      fetchNextChunk: async () => {
        const result = await this.options.textCursor.fetchNextText(this.view as never, this.batchSize);
        const chunk = this.options.pdf?.lastChunk?.();
        if (!result) return chunk ? { ...chunk, text: '' } : null;
        return { text: result.text, locations: chunk?.locations ?? [], hasMore: chunk?.hasMore ?? result.hasMore, waitingForParse: chunk?.waitingForParse };
      },
      synthesize: async (text, id, locations) => {
        const body = await this.prepareText(text);
        if (body === null) return;
        this.batchId = id;
        await this.ttsEdgeClient.preload(body, false, id, null, locations[0]?.sectionIndex, locations, text);
      },
      newBatchId,
      finalBatch: (id) => this.flags().setLastBookBatchId(this.bookKey, id),
      isFinalBatchKnown: () => !!this.flags().lastBookBatchId(this.bookKey),
      sleep: this.sleep,
    });
    buffer.start(batchId);
    return buffer;
  }

  private highlightPdfSentence(sentence: SynthesizedSentence): void {
    const pdf = this.options.pdf;
    if (!pdf) return;
    const found = pdf.highlighter.highlightSentence(sentence.sectionIndex, sentence.textOffset ?? 0, sentence.text);
    const pdfCursor = found ? { sectionIndex: found.pageIndex, textOffset: found.matchedOffset } : { sectionIndex: sentence.sectionIndex, textOffset: sentence.textOffset ?? 0 };
    if (found) {
      sentence.sectionIndex = found.pageIndex;
      sentence.textOffset = found.matchedOffset;
      sentence.pdfParagraphKey = `${found.pageIndex}:${found.blockIndex}`;
    }
    void this.dispatch('tts-highlight-sentence', { bookKey: this.bookKey, sectionIndex: pdfCursor.sectionIndex, range: null, pdfCursor });
  }

  // ---- control ----

  async pause(): Promise<void> {
    this.state = 'paused';
    this.speakSeq++;
    this.playbackSeq++;
    this.abort.abort();
    this.preloadSuspended = true;
    this.manager().suspendTextSubmission();
    this.pdfBuffer?.suspend();
    if (this.isUsingNativeVoice()) {
      if (this.isPdf()) await this.pdfReader?.pause(true);
      else await this.ttsNativeController.pause();
      return;
    }
    this.ttsEdgeClient.stop({ preserveMediaSession: true });
    await this.playback;
    this.clearWordHighlighter();
    this.flags().setTTSSentenceLoading(false);
  }

  async resume(): Promise<void> {
    if (this.isUsingNativeVoice()) {
      this.state = 'playing';
      if (this.isPdf()) await this.pdfReader?.resume();
      else await this.ttsNativeController.resume();
      return;
    }
    if (this.pendingStart !== null) {
      const text = this.pendingStart;
      this.pendingStart = null;
      void this.speak(text);
      return;
    }
    this.state = 'playing';
    if (this.restartFromCursor) {
      this.restartFromCursor = false;
      this.ttsEdgeClient.skipNextHighlight();
    }
    this.pauseAfterPreload = false;
    void this.rebuildPlayback();
  }

  canResume(): boolean {
    return this.isUsingNativeVoice() || this.preloadRequested || this.pendingStart !== null || TTSSentenceCache.getSentenceArray().length > 0;
  }

  async stop(cancelPendingSpeak = true, preservePreload = true): Promise<void> {
    this.state = 'stopped';
    this.preloadSuspended = true;
    this.manager().suspendTextSubmission();
    this.pagination = null;
    if (cancelPendingSpeak) {
      this.speakSeq++;
      this.pdfBuffer?.suspend();
    }
    this.playbackSeq++;
    if (this.isUsingNativeVoice()) {
      if (this.isPdf()) await this.pdfReader?.stop();
      else await this.ttsNativeController.stop();
      return;
    }
    this.abort.abort();
    if (!preservePreload) {
      this.pdfBuffer?.invalidate();
      this.ttsEdgeClient.abortPreload();
    }
    this.ttsEdgeClient.stop();
    await this.playback;
    this.clearWordHighlighter();
    this.state = 'stopped';
  }

  async kill(): Promise<void> {
    this.speakSeq++;
    this.abort.abort();
    this.stopAutoPreload();
    await Promise.all([this.stop(true, false), Promise.resolve(this.ttsEdgeClient.stop(true))]);
    await this.ttsNativeController.kill();
    this.manager().disconnect();
    TTSSentenceCache.clearSentenceArray();
    this.clearHighlighter();
    this.unlisten();
  }

  async webStop(): Promise<void> {
    if (this.isUsingNativeVoice()) await this.pause();
  }

  async webStart(): Promise<void> {
    if (this.isUsingNativeVoice()) await this.resume();
  }

  // ---- moving by sentence ----

  async backwardSentence(): Promise<string | undefined> {
    return this.moveSentence(-1);
  }

  async forwardSentence(): Promise<string | undefined> {
    return this.moveSentence(1);
  }

  private async moveSentence(direction: 1 | -1): Promise<string | undefined> {
    if (this.isUsingNativeVoice()) {
      if (this.isPdf()) {
        await this.pdfReader?.move(direction);
        return undefined;
      }
      const ssml = direction < 0 ? await this.ttsNativeController.backwardSentence() : await this.ttsNativeController.forwardSentence();
      this.state = this.ttsNativeController.state === 'setrate-paused' ? 'paused' : (this.ttsNativeController.state as ReadAloudState);
      return ssml;
    }
    if (this.flags().ttsSentenceLoading()) return undefined;
    TTSSentenceCache.clearUserBrowsing();
    const playing = this.state === 'playing';
    if (playing) await this.haltPlayback();
    const reference = this.ttsEdgeClient.getCurrentSentenceText() ?? this.lastBoundarySentence ?? '';
    let moved = direction < 0 ? this.ttsEdgeClient.moveCursorBackward() : this.ttsEdgeClient.moveCursorForward();
    if (!moved && direction > 0 && this.isPdf() && this.pdfBuffer) {
      if (await this.pdfBuffer.loadNext()) moved = this.ttsEdgeClient.moveCursorForward();
      else if (this.flags().lastBookBatchId(this.bookKey)) {
        void this.dispatch('ws-tts-book-finished', { bookKey: this.bookKey, isEnd: true });
        this.state = 'stopped';
        return undefined;
      }
    }
    if (moved) {
      this.ttsEdgeClient.setHighlightSearchDirection(direction < 0 ? 'backward' : 'forward');
      this.options.textCursor.syncHighlightCursorToReadIndex();
      await this.ensureSentenceSection(direction);
      this.clearHighlighter();
      if (playing) void this.rebuildPlayback();
      else {
        await this.ttsEdgeClient.highlightCurrentSentence();
        this.restartFromCursor = true;
        this.state = 'paused';
      }
      return undefined;
    }
    if (direction > 0 && !this.isPdf() && this.hasMoreComing() && this.ttsEdgeClient.moveCursorForwardPending()) {
      // Waits one past the end for the sentence still on its way.
      this.flags().setTTSSentenceLoading(true);
      this.clearHighlighter();
      void this.rebuildPlayback();
      return undefined;
    }
    await this.moveAcrossBook(direction, reference, playing);
    return undefined;
  }

  private hasMoreComing(): boolean {
    return this.autoPreload || this.ttsEdgeClient.hasRunningBatch() || !this.flags().lastBookBatchId(this.bookKey);
  }

  /** Ends the playback loop without changing the state. */
  private async haltPlayback(): Promise<void> {
    this.playbackSeq++;
    this.abort.abort();
    this.ttsEdgeClient.stop();
    await this.playback;
    this.clearWordHighlighter();
  }

  private async moveAcrossBook(direction: 1 | -1, reference: string, playing: boolean): Promise<void> {
    const book = this.view.book;
    const section = TTSSentenceCache.getCurrentSentence()?.sectionIndex ?? this.options.textCursor.getHighlightSection?.() ?? 0;
    const lang = this.view.language?.canonical || 'zh-CN';
    const found = book ? await findAdjacentSentence(book, section, reference, direction, lang) : null;
    if (!found) {
      if (direction < 0) {
        if (playing) await this.pause();
        else this.state = 'paused';
        void this.dispatch('tts-prev-not-found', { bookKey: this.bookKey, msgKey: 'reader_tts_prev_not_found' });
      } else if (playing) void this.rebuildPlayback();
      return;
    }
    this.stopAutoPreload();
    TTSSentenceCache.clearSentenceArray();
    TTSSentenceCache.markTTSSelfNavigate(1200);
    await this.view.goTo(found.sectionIndex);
    TTSSentenceCache.setReadingSection(found.sectionIndex);
    const doc = this.view.renderer?.getContents().find((c) => c.index === found.sectionIndex)?.doc;
    const range = doc ? sectionTextIndex(doc).rangeAt(found.offset, found.text.length) : null;
    const chunk = await this.options.textCursor.fetchInitialText(this.view as never, range, this.batchSize);
    this.options.textCursor.resetHighlightBase(found.sectionIndex, found.offset, 0);
    if (playing) {
      void this.speak(chunk?.text ?? found.text);
      return;
    }
    this.state = direction < 0 ? 'backward-paused' : 'forward-paused';
    if (doc && range) {
      this.clearHighlighter();
      await this.ttsEdgeClient.highlightSentenceByText(found.text);
    }
    this.lastBoundarySentence = found.text;
    this.pendingStart = chunk?.text ?? found.text;
  }

  /** The section of the sentence now under the cursor is shown before it plays. */
  private async ensureSentenceSection(direction: 1 | -1): Promise<void> {
    const sentence = TTSSentenceCache.getCurrentSentence();
    const shown = this.view.renderer?.getContents()[0];
    if (!sentence || !shown) return;
    let section = sentence.sectionIndex;
    if (section === undefined) section = (shown.index ?? 0) + (direction < 0 ? -1 : 0);
    if (section === shown.index) return;
    TTSSentenceCache.markTTSSelfNavigate(1200);
    const target = await this.view.goTo(section).catch(() => undefined);
    if (!target) {
      for (let i = 0; i < 50 && this.view.renderer?.getContents()[0]?.index !== section; i++) {
        await (section > (shown.index ?? 0) ? this.view.next() : this.view.prev());
        await this.sleep(100);
      }
    }
    TTSSentenceCache.setReadingSection(section);
    const doc = this.view.renderer?.getContents()[0]?.doc;
    const at = doc ? findOccurrence(doc, sentence.text.replace(/\.\s*$/, ''), 0) : null;
    this.options.textCursor.resetHighlightBase(section, at?.offset ?? 0);
    this.clearHighlighter();
    await this.sleep(SECTION_SETTLE_MS);
  }

  // ---- rate and voices ----

  setRate(rate: number): void {
    this.ttsRate = typeof rate === 'number' && Number.isFinite(rate) ? Math.min(3, Math.max(0.5, rate)) : 1;
    this.ttsEdgeClient.setRate(this.ttsRate);
    void this.ttsNativeController.setRate(this.ttsRate);
  }

  async setVoice(id: string, cloneInfo?: CloneInfo, preferNative = false): Promise<void> {
    const serviceVoices = await this.ttsEdgeClient.getAllVoices();
    const named = serviceVoices.find((v) => v.name === id || v.voiceEngine === id || v.id === id);
    let service = !preferNative && (!!cloneInfo || !id || !!named);
    // Without a usable speech service its voices cannot read, and the built-in
    // voices do not know their ids: the built-in voices read, each text with
    // the first voice of its own language.
    const standIn = this.ttsEdgeClientInitFailed && !preferNative && (service || !(await this.isSystemVoiceId(id)));
    if (standIn) service = false;
    this.model = cloneInfo ? `${cloneInfo.name ?? id}【clone】` : (named?.name ?? id);
    const current = this.ttsEdgeClient.getVoice();
    const sameId = service
      ? !!current && (current.id === id || current.voiceEngine === id || current.name === id)
      : standIn
        ? this.standInFor === id
        : this.standInFor === null && (this.ttsNativeController.getVoiceId() === id || this.ttsWebClient.getVoiceId() === id);
    if (sameId && service === !this.isUsingNativeVoice()) {
      console.info('voice unchanged, the session stays');
      return;
    }
    this.stopAutoPreload();
    this.abort.abort();
    this.ttsEdgeClient.stop(true);
    this.manager().disconnect();
    await this.stop(true, false);
    TTSSentenceCache.resetSentences();
    this.state = 'setvoice-paused';
    if (service) {
      this.resetConnection = true;
      this.ttsClient = this.ttsEdgeClient;
      this.ttsEdgeClient.setRate(this.ttsRate);
      await this.ttsEdgeClient.setVoice(named?.voiceEngine ?? id, cloneInfo);
      this.flags().setIsCurrentNativeVoice(false);
    } else {
      this.ttsClient = this.ttsWebClient;
      await this.ttsNativeController.setRate(this.ttsRate);
      if (standIn) {
        console.info('[TTS] speech service unusable: built-in voices read in the text language', { voiceId: id });
        this.ttsWebClient.clearVoice();
        await this.ttsNativeController.clearVoice();
      } else {
        this.ttsWebClient.setVoice(id);
        await this.ttsNativeController.setVoice(id);
      }
      this.flags().setIsCurrentNativeVoice(true);
    }
    this.standInFor = standIn ? id : null;
  }

  /** Whether the built-in voices read in place of this voice, the speech service being unusable. */
  readsInPlaceOf(id: string): boolean {
    return this.standInFor !== null && this.standInFor === id && this.isUsingNativeVoice();
  }

  private async isSystemVoiceId(id: string): Promise<boolean> {
    if (!id) return false;
    const voices = await this.ttsWebClient.getAllVoices().catch(() => [] as TTSVoice[]);
    return voices.some((v) => v.voiceURI === id || v.id === id || v.name === id);
  }

  async getVoices(lang: string): Promise<TTSVoice[]> {
    return [...(await this.ttsEdgeClient.getVoices(lang)), ...(await this.ttsWebClient.getVoices(lang).catch(() => []))];
  }

  getVoiceId(): string {
    return this.isUsingNativeVoice() ? this.ttsNativeController.getVoiceId() || this.ttsWebClient.getVoiceId() : this.ttsEdgeClient.getVoiceId();
  }

  getVoiceLang(): string {
    return this.isUsingNativeVoice() ? this.ttsNativeController.getVoiceLang() || this.ttsWebClient.getVoiceLang() : this.ttsEdgeClient.getVoiceLang();
  }

  isUsingNativeVoice(): boolean {
    return this.ttsClient === this.ttsWebClient;
  }

  async initDefaultVoice(ssml: string): Promise<boolean> {
    if (this.isUsingNativeVoice()) return this.ttsNativeController.initDefaultVoice(ssml);
    const picked = await this.ttsEdgeClient.initDefaultVoice(ssml);
    if (picked) this.model = this.ttsEdgeClient.getModel();
    return picked;
  }

  setMark(mark: string): void {
    if (this.isUsingNativeVoice()) this.ttsNativeController.setMark(mark);
    else this.view.tts?.setMark(mark);
  }

  getTTSReportContext(): TTSReportContext {
    return { speed: this.ttsRate, model: this.model || this.ttsEdgeClient.getModel() || this.getVoiceId(), ssml: isSsmlOptions(this.options.payloadOptions) };
  }

  getPdfResumeCursor(): { sectionIndex: number; textOffset: number } | null {
    const sentence = TTSSentenceCache.getCurrentSentence();
    return sentence ? { sectionIndex: sentence.sectionIndex, textOffset: sentence.textOffset ?? 0 } : null;
  }

  resetTTSConnection(): void {
    this.resetConnection = true;
  }

  async highlightSentenceByText(text: string): Promise<void> {
    await this.ttsEdgeClient.highlightSentenceByText(text);
  }

  clearHighlighter(): void {
    this.ttsEdgeClient.clearSentenceHighlight();
    this.options.pdf?.highlighter.clear();
    this.clearWordHighlighter();
  }

  clearWordHighlighter(): void {
    this.highlighterRest?.();
    this.highlighterRest = null;
  }

  private nativePdfReader(): PdfNativeReaderLike {
    if (!this.pdfReader) {
      const reader = this.options.pdf!.createNativeReader();
      reader.onStateChange((state) => {
        this.state = state;
        if (state === 'stopped') this.onFinish?.();
      });
      this.pdfReader = reader;
    }
    return this.pdfReader;
  }
}
