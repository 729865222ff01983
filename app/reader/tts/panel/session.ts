// One book's read-aloud session: turns the panel's buttons and the reader's
// events into reading runs of the controller, and keeps the book's voice,
// rate, position and closed state.
//
// Every run has an id; each step after a wait checks that its id is still
// the current one, so a newer run, a stop or the panel going away ends the
// older run silently.
import type { MultiRoleSelection } from '@/tts/multiRole';
import type { ReadAloudControllerOptions, WSTTSController } from '@/tts/controller';
import { NO_VOICE_MESSAGE, VOICE_GONE_MESSAGE, type SizeSpec } from '@/tts';
import type { TTSVoice } from '@/tts/voices';
import type { VoicePickerChange, VoicePickerHandle } from '../picker/types.ts';
import { isBusy, progressCacheKey, progressEntry } from './keys.ts';
import { PANEL_EVENTS } from './events.ts';
import { clampRate } from './rate.ts';

export const OPEN_TRIES = 20;
export const OPEN_TRY_MS = 150;
export const MAX_FORWARD_TURNS = 300;
export const TURN_WAIT_MS = 600;
export const EMPTY_TEXT_RETRY_MS = 300;
export const NAV_GUARD_MS = 300;
export const CUSTOMIZATION_DELAY_MS = 2000;
export const RATE_APPLY_MS = 500;
export const NORMAL_BATCH_SIZE = 200;

export { PANEL_EVENTS };

/** A reading-run request, the detail of `ws-tts-speak`. */
export interface SpeakRequest {
  bookKey: string;
  range?: Range | null;
  pdfCursor?: { sectionIndex: number; textOffset: number } | null;
  requestedVoice?: TTSVoice | null;
  paused?: boolean;
  autoPlayAfterReady?: boolean;
  autoPlay?: boolean;
  highlight?: boolean;
  keepConnection?: boolean;
}

/** The per-book read-aloud keys of the book config. */
export interface TTSBookConfig {
  ttsVoiceId?: string;
  ttsVoiceEngine?: string;
  ttsVoiceUpdatedAt?: number;
  ttsRate?: number;
  ttsLocation?: { location?: string; mark?: string | number } | null;
  ttsClosed?: boolean;
  multiRoleSelection?: MultiRoleSelection | null;
}

export interface CustomizationEntry {
  key: string;
  value?: unknown;
  updatedAt?: unknown;
}

export type NoticeKind = 'error' | 'warning' | 'success' | 'modal';

export interface PanelBus {
  on(name: string, listener: (event: { detail: any }) => unknown): void;
  off(name: string, listener: (event: { detail: any }) => unknown): void;
  dispatch(name: string, detail?: unknown): Promise<void>;
  onSync(name: string, listener: (detail: any) => unknown): void;
  offSync(name: string, listener: (detail: any) => unknown): void;
}

export interface PanelStoreFace {
  getState(): {
    ttsPreload: boolean;
    ttsSentenceLoading: boolean;
    ttsEndpointProbing: boolean;
    speakStatus: 'stop' | 'start';
    setSpeakStatus(status: 'stop' | 'start'): void;
    setTTSPreload(on: boolean): void;
    setTTSSentenceLoading(on: boolean): void;
    setCurrentSentenceText(text: string): void;
    currentSentenceText: string;
    emotionEnhanceEnabled: boolean;
  };
}

/** What the session needs of the page; the panel hands the real ones, tests fakes. */
export interface PanelDeps {
  bookKey: string;
  bus: PanelBus;
  store: PanelStoreFace;
  isPDF(): boolean;
  getView(): any | null;
  /** The range of the page shown, and a text that changes when the page does. */
  getProgressRange(): Range | null;
  getProgressLocation(): string | null;
  getConfig(): TTSBookConfig | null;
  /** Writes keys of the book config (undefined removes a key) and saves it. */
  updateConfig(patch: Partial<Record<keyof TTSBookConfig, unknown>>): void;
  getBookId(): string | null;
  listCustomizations(bookId: string): Promise<CustomizationEntry[]>;
  saveCustomization(bookId: string, entry: CustomizationEntry): Promise<void>;
  createController(options: ReadAloudControllerOptions & { batchSize: SizeSpec }): WSTTSController;
  textCursor(): ReadAloudControllerOptions['textCursor'];
  /** PDF books: where the next run's first text starts (a paragraph click's cursor, else the page shown). */
  pdfStartAt?(cursor: { sectionIndex: number; textOffset: number } | null): void;
  picker(): VoicePickerHandle | null;
  /** The voice the picker would start with, from the page's lists and the book's stored voice; null when there is none. */
  startVoice?(storedVoiceId: string | null): Promise<TTSVoice | null>;
  connection: { disconnect(): void; setHostOverride(host: string): void; clearCache(): void };
  claimOutput(): void;
  /** Multi-role reading for this book when it is available and on; null otherwise. */
  multiRole(): { host: string; batchSize: SizeSpec; storedSelection: MultiRoleSelection | null; pendingSelection: MultiRoleSelection | null } | null;
  multiRoleTransform(runId: number, currentRunId: () => number, startPosition: number): ((text: string) => Promise<string | null>) | undefined;
  multiRolePayloadOptions?: string;
  setPendingMultiRole(selection: MultiRoleSelection | null): void;
  /** The service's voice for the book was taken into the book config. */
  serverVoiceTaken?(voice: { id: string; updatedAt: number } | null): void;
  /** A speech client announced the voice it chose by default. */
  initVoiceAnnounced?(voiceId: string): void;
  /** Reading with this voice started (the recent voices). */
  reportRecentVoice?(voice: TTSVoice): void;
  /** The book's usable cloned voices, refreshed. */
  refreshClones(): Promise<TTSVoice[]>;
  cacheSet(key: string, value: unknown): void;
  cacheRemove(key: string): void;
  notify(kind: NoticeKind, key: string): void;
  report(type: string, details: Record<string, unknown>): void;
  reportContext(): Promise<Record<string, unknown>>;
  bookFacts(): Record<string, unknown>;
  onPlayingChange?(playing: boolean, controller: WSTTSController | null): void;
  /** The global `ttsConfigs` setting. */
  ttsConfigs?(): Record<string, unknown>;
  /** The reader is no longer browsing away from the sentence read. */
  clearBrowsing?(): void;
  /** The book's language, for the voice read with when nothing chose one. */
  bookLang?(): string;
  rangeHasText?(range: Range): boolean;
  rangeText?(range: Range): string;
  log?(message: string, error?: unknown): void;
  now?(): number;
}

const defaultRangeText = (range: Range) => range.toString();
const escapeXml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const isPausedLike = (state: string) => state === 'paused' || state.endsWith('-paused');
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const primaryLang = (tag: string) => tag.split(/[-_]/)[0] ?? '';
type CloneInfo = NonNullable<Parameters<WSTTSController['setVoice']>[1]>;
const cloneInfo = (voice: TTSVoice): CloneInfo => ({ name: voice.name, lang: voice.lang, voiceType: 'CLONE' });

/** The system voice's own failures have their texts; anything else is "not supported". */
const SYSTEM_VOICE_FAILURES: ReadonlyArray<[string, string]> = [
  [NO_VOICE_MESSAGE, 'reader_tts_no_system_voice'],
  [VOICE_GONE_MESSAGE, 'reader_tts_system_voice_gone'],
];

export function failureMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return SYSTEM_VOICE_FAILURES.find(([message]) => text.includes(message))?.[1] ?? 'reader_tts_not_supported';
}

export class ReadAloudSession {
  controller: WSTTSController | null = null;
  runId = 0;
  /** The voice or its kind changed while paused: play restarts instead of resuming. */
  voiceChanged = false;
  rate: number;
  private langKnown = false;
  private opened = false;
  private disposed = false;
  private pendingSpeak: SpeakRequest | null = null;
  private voiceSync: Promise<void> = Promise.resolve();
  private voiceSyncStarted = false;
  private toggling = false;
  private navigating = false;
  private lastNav = -Infinity;
  private customizationTimer: ReturnType<typeof setTimeout> | null = null;
  private rateTimer: ReturnType<typeof setTimeout> | null = null;
  private multiRoleRun = false;
  private pdfVoice: TTSVoice | null = null;
  private serverVoice: string | null = null;
  /** The service's voice, taken but not yet confirmed by the picker. */
  private serverVoicePending: string | null = null;
  /** The voice the current run reads with, for the recent voices. */
  private runVoice: TTSVoice | null = null;
  private lastEngine: string | null;
  private deferredPdf: SpeakRequest | null = null;
  private waitAutoPlay = false;
  private listeners: [string, (event: { detail: any }) => unknown][] = [];
  private syncListeners: [string, (detail: any) => unknown][] = [];

  constructor(private readonly deps: PanelDeps) {
    this.rate = clampRate(deps.getConfig()?.ttsRate ?? 1);
    this.lastEngine = deps.getConfig()?.ttsVoiceEngine ?? null;
  }

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  private rangeText(range: Range): string {
    return (this.deps.rangeText ?? defaultRangeText)(range);
  }

  private rangeHasText(range: Range): boolean {
    return this.deps.rangeHasText ? this.deps.rangeHasText(range) : this.rangeText(range).trim().length > 0;
  }

  private mine(detail: { bookKey?: unknown } | null | undefined): boolean {
    return !!detail && detail.bookKey === this.deps.bookKey;
  }

  private busy(): boolean {
    return isBusy(this.deps.store.getState());
  }

  // ---- wiring -----------------------------------------------------------

  attach(): void {
    const on = (name: string, handler: (detail: any) => unknown, anyBook = false) => {
      const listener = (event: { detail: any }) => (anyBook || this.mine(event.detail) ? handler(event.detail) : undefined);
      this.deps.bus.on(name, listener);
      this.listeners.push([name, listener]);
    };
    const E = PANEL_EVENTS;
    on(E.speak, (d: SpeakRequest) => this.speak(d));
    on(E.togglePlay, () => (this.busy() ? undefined : this.togglePlay()));
    on(E.stop, () => this.stop(true));
    on(E.pause, () => (this.controller?.state === 'playing' ? this.pause() : undefined));
    on(E.stopNoText, (d) => {
      void this.stop(true);
      this.deps.notify('warning', typeof d.msgKey === 'string' ? d.msgKey : 'reader_tts_not_text');
    });
    on(E.prevNotFound, () => {
      this.deps.store.getState().setSpeakStatus('start');
      this.playingChanged(false, this.controller);
      this.deps.notify('warning', 'reader_tts_prev_not_found');
    });
    on(E.preload, (d) => this.deps.store.getState().setTTSPreload(!!(typeof d === 'object' ? (d.value ?? d.preload ?? d.loading) : d)));
    // `tts-preload` is also sent with a bare boolean and no book key.
    this.deps.bus.on(E.preload, this.bareFlag);
    this.listeners.push([E.preload, this.bareFlag]);
    on(E.systemVoiceFailed, (d) => this.failed(new Error(String(d?.message ?? ''))));
    on(E.configChange, (d) => this.controller?.updateViewTTSConfigs((d?.ttsConfigs as Record<string, unknown>) ?? this.deps.ttsConfigs?.() ?? {}));
    on(E.viewReloaded, () => this.viewReloaded());
    on(E.pdfTextArrived, (d) => this.pdfTextArrived(d?.pageIndex));
    on(E.emotionChange, () => this.emotionChanged());
    on(E.nativeSsmlChange, (d) => {
      const text = typeof d.ssml === 'string' ? d.ssml.replace(/<[^>]*>/g, '') : d.range ? this.rangeText(d.range as Range) : '';
      this.deps.store.getState().setCurrentSentenceText(text.trim());
    });
    on(E.sentenceAudioLoaded, (d) => this.deps.store.getState().setCurrentSentenceText(String(d.text ?? '')));
    on(E.highlightSentence, (d) => this.rememberProgress(d));
    on(
      E.initVoiceId,
      (d) => {
        if (typeof d?.voiceId === 'string' && d.voiceId) this.deps.initVoiceAnnounced?.(d.voiceId);
        return this.defaultVoice(d);
      },
      true,
    );
    // The page's one speech connection reports without a book: it is ours while we read.
    on(E.fatalError, (d) => (d?.bookKey === undefined ? (this.controller ? this.fatal(d) : undefined) : this.mine(d) ? this.fatal(d) : undefined), true);
    on(E.bookFinished, (d) => this.bookFinished(d));
    const sync = (name: string, answer: () => boolean) => {
      const listener = (detail: any) => (detail?.bookKey === undefined || this.mine(detail) ? answer() : false);
      this.deps.bus.onSync(name, listener);
      this.syncListeners.push([name, listener]);
    };
    sync(E.isSpeaking, () => !!this.controller);
    sync(E.isPlaying, () => this.controller?.state === 'playing');
    sync(E.currentVoiceReady, () => !!this.deps.picker()?.getVoice());
  }

  /** Playing or not, to the panel and to the reading statistics (listening time apart). */
  private playingChanged(playing: boolean, controller: WSTTSController | null): void {
    this.deps.onPlayingChange?.(playing, controller);
    void this.deps.bus.dispatch(PANEL_EVENTS.playState, { bookKey: this.deps.bookKey, playing });
  }

  private bareFlag = (event: { detail: any }) => {
    if (typeof event.detail === 'boolean' && this.controller) this.deps.store.getState().setTTSPreload(event.detail);
  };

  async dispose(): Promise<void> {
    this.disposed = true;
    this.runId++;
    for (const [name, listener] of this.listeners) this.deps.bus.off(name, listener);
    for (const [name, listener] of this.syncListeners) this.deps.bus.offSync(name, listener);
    this.listeners = [];
    this.syncListeners = [];
    if (this.rateTimer) clearTimeout(this.rateTimer);
    // A voice choice still waiting goes out now rather than being lost.
    if (this.customizationTimer) {
      clearTimeout(this.customizationTimer);
      this.customizationTimer = null;
      void this.pushVoice();
    }
    const controller = this.controller;
    this.controller = null;
    this.playingChanged(false, null);
    if (controller) {
      await controller.kill();
      this.deps.connection.disconnect();
      this.deps.connection.clearCache();
    }
  }

  // ---- opening ----------------------------------------------------------

  /** The book's language is known: open in "start" without sound, replay an early request. */
  async languageKnown(): Promise<void> {
    if (this.langKnown || this.disposed) return;
    this.langKnown = true;
    const early = this.pendingSpeak;
    this.pendingSpeak = null;
    if (early) {
      void this.speak(early);
      return;
    }
    if (this.deps.getConfig()?.ttsClosed === true) return;
    // A PDF page reports no text range: its runs start from the page itself.
    const pdf = this.deps.isPDF();
    for (let n = 0; n < OPEN_TRIES; n++) {
      if (this.disposed || this.opened) return;
      if (this.deps.getView() && this.deps.getConfig() && (pdf || this.deps.getProgressRange())) {
        this.opened = true;
        this.deps.store.getState().setSpeakStatus('start');
        return;
      }
      await sleep(OPEN_TRY_MS);
    }
  }

  // ---- start and runs ---------------------------------------------------

  /** Play pressed with no run: resume a paused one, else start from the page shown. */
  async start(autoPlay = true, forceRestart = false): Promise<void> {
    const c = this.controller;
    if (!forceRestart && c && isPausedLike(c.state) && c.canResume() && !this.voiceChanged) {
      this.deps.claimOutput();
      this.deps.store.getState().setSpeakStatus('start');
      await c.resume();
      this.playingChanged(true, c);
      return;
    }
    const run = ++this.runId;
    await this.endController();
    this.deps.updateConfig({ ttsClosed: undefined });
    let range = this.deps.getProgressRange();
    if (!this.deps.isPDF()) {
      for (let turns = 0; range && !this.rangeHasText(range) && turns < MAX_FORWARD_TURNS; turns++) {
        const view = this.deps.getView();
        if (!view) break;
        const before = this.deps.getProgressLocation();
        await view.next();
        for (let waited = 0; waited < TURN_WAIT_MS && this.deps.getProgressLocation() === before; waited += 50) await sleep(50);
        if (run !== this.runId) return;
        const after = this.deps.getProgressLocation();
        range = this.deps.getProgressRange();
        if (after === before) break; // the last page
      }
    }
    if (run !== this.runId) return;
    const play = this.deps.isPDF() ? true : autoPlay;
    this.deps.store.getState().setTTSPreload(true);
    await this.deps.bus.dispatch(PANEL_EVENTS.speak, { bookKey: this.deps.bookKey, range, paused: !play, autoPlayAfterReady: true, autoPlay: play } satisfies SpeakRequest);
  }

  /** A reading run. */
  async speak(request: SpeakRequest): Promise<void> {
    if (!this.langKnown) {
      this.pendingSpeak = request;
      return;
    }
    const run = ++this.runId;
    const alive = () => run === this.runId && !this.disposed;
    const store = this.deps.store.getState();
    try {
      await this.voiceSync;
      if (!alive()) return;
      const pdf = this.deps.isPDF();
      if (pdf) {
        const pageIndex = request.pdfCursor?.sectionIndex ?? this.deps.getView()?.lastLocation?.section?.current ?? 0;
        const prepare = { bookKey: this.deps.bookKey, pageIndex, ready: true };
        await this.deps.bus.dispatch(PANEL_EVENTS.pdfReadingPrepare, prepare);
        if (!alive() || !prepare.ready) return void store.setTTSPreload(false);
      }
      const multi = this.deps.multiRole();
      const selection = multi ? (this.deps.picker()?.getMultiRoleSelection() ?? multi.pendingSelection ?? multi.storedSelection) : null;
      const multiRole = !!(multi && selection);
      const batchSize: SizeSpec = multiRole ? multi!.batchSize : NORMAL_BATCH_SIZE;
      const paused = !!request.paused;
      if (!(paused && !request.autoPlay)) this.deps.claimOutput();
      this.deps.updateConfig({ ttsClosed: undefined });
      await this.endController();
      if (!alive()) return;
      this.deps.connection.setHostOverride(multiRole ? multi!.host : '');
      if (!request.keepConnection) this.deps.connection.disconnect();
      const position = Number.parseInt(String(this.deps.getConfig()?.ttsLocation?.mark ?? '0'), 10) || 0;
      const view = this.deps.getView();
      if (!view) return void store.setTTSPreload(false);
      const options = {
        textCursor: this.deps.textCursor(),
        batchSize,
        ...(multiRole ? { transform: this.deps.multiRoleTransform(run, () => this.runId, position), payloadOptions: this.deps.multiRolePayloadOptions } : {}),
      };
      const controller = this.deps.createController(options);
      controller.configs = this.deps.ttsConfigs?.() ?? {};
      controller.onFinish = () => void this.stop(true);
      this.controller = controller;
      this.multiRoleRun = multiRole;
      this.voiceChanged = false;
      await controller.init();
      if (!alive()) return void controller.kill();
      await controller.initViewTTS();
      controller.setRate(this.rate);
      // The picker may change its choice while the voice is applied.
      for (let pass = 0; pass < 3; pass++) {
        const chosen = multiRole ? selection : this.deps.picker()?.getVoice() ?? null;
        await this.applyVoice(controller, request, multiRole ? selection : null);
        if (!alive()) return void controller.kill();
        const now = multiRole ? this.deps.picker()?.getMultiRoleSelection() ?? selection : this.deps.picker()?.getVoice() ?? null;
        if (now === chosen) break;
      }
      const cursor = this.deps.textCursor();
      if (this.deps.isPDF()) this.deps.pdfStartAt?.(request.pdfCursor ?? null);
      let first = await cursor.fetchInitialText(view, request.range ?? null, batchSize);
      if (!alive()) return;
      if (!first?.text) {
        await sleep(EMPTY_TEXT_RETRY_MS);
        if (!alive()) return;
        first = await cursor.fetchInitialText(view, request.range ?? null, batchSize);
        if (!alive()) return;
      }
      let text = first?.text ?? '';
      if (!text && request.range && this.rangeHasText(request.range)) {
        text = this.rangeText(request.range);
        if (multiRole && typeof batchSize === 'number') text = text.slice(0, batchSize);
      }
      if (!text && pdf) {
        // The page's text is still being recognised; its arrival asks again.
        this.deferredPdf = request;
        return;
      }
      if (!multiRole && text && !controller.getVoiceId()) {
        // Nothing chose a voice (the picker is not shown while the panel is closed): the client's default for the book's language reads.
        const lang = this.deps.bookLang?.() ?? '';
        await controller.initDefaultVoice(`<speak${lang ? ` xml:lang="${escapeXml(lang)}"` : ''}>${escapeXml(text)}</speak>`);
        if (!alive()) return;
      }
      let input: string | { text: string; ssml?: string } = text;
      if (!multiRole && !pdf && controller.isUsingNativeVoice() && request.range) {
        const ssml = view.tts?.from?.(request.range, !!request.highlight) as string | undefined;
        input = { text, ...(ssml ? { ssml } : {}) };
      } else if (request.highlight && text) {
        await controller.highlightSentenceByText(text.split(/(?<=[。！？.!?])/)[0] ?? text);
      }
      if (!alive()) return;
      store.setSpeakStatus('start');
      this.opened = true;
      const startPaused = paused;
      this.waitAutoPlay = startPaused && !!request.autoPlayAfterReady && !request.autoPlay;
      void this.deps.bus.dispatch(PANEL_EVENTS.speakStatusChange, { status: 'start', bookKey: this.deps.bookKey });
      if (!multiRole) this.reportRecent();
      if (!startPaused) this.playingChanged(true, controller);
      controller.speak(input, startPaused).catch((error: unknown) => {
        if (run === this.runId) this.failed(error);
      });
    } catch (error) {
      if (alive()) this.failed(error);
    }
  }

  private async applyVoice(controller: WSTTSController, request: SpeakRequest, selection: MultiRoleSelection | null): Promise<void> {
    this.runVoice = null;
    if (selection) {
      const lang = selection.previewVoiceLang ?? '';
      await controller.setVoice(selection.previewVoiceId, { name: selection.previewVoiceName ?? selection.name, lang, voiceType: selection.previewVoiceType });
      return;
    }
    let pickerVoice = this.deps.picker()?.getVoice() ?? null;
    const pending = this.serverVoicePending;
    if (pending && pickerVoice && (pickerVoice.voiceEngine || pickerVoice.id) !== pending && this.deps.startVoice) {
      // The picker chose before the service's voice came in and has not taken it yet.
      pickerVoice = (await this.deps.startVoice(pending).catch(() => null)) ?? pickerVoice;
    }
    let voice = request.requestedVoice ?? (this.deps.isPDF() ? this.pdfVoice : null) ?? pickerVoice;
    this.runVoice = voice;
    if (!voice && this.deps.startVoice) {
      // No picker has chosen (the panel is closed or its lists are still loading):
      // settle the book's voice with the service as an opening picker would, then
      // take the voice it would start with, so the run never goes without one.
      await this.syncVoiceWithService();
      voice = await this.deps.startVoice(this.deps.getConfig()?.ttsVoiceId ?? null).catch((error: unknown) => {
        this.deps.log?.('The start voice could not be chosen', error);
        return null;
      });
      this.runVoice = voice;
    }
    if (voice) {
      const id = voice.voiceEngine || voice.id;
      if (voice.voiceType === 'CLONE' || voice.isCloneVoice) await controller.setVoice(id, cloneInfo(voice));
      else await controller.setVoice(id, undefined, !!voice.localService);
      return;
    }
    const stored = this.deps.getConfig()?.ttsVoiceId;
    if (stored) await controller.setVoice(stored);
  }

  /** A failed start or a failing system voice: leave the playing and busy displays, say why. */
  private failed(error: unknown): void {
    this.deps.log?.('Read-aloud failed', error);
    const store = this.deps.store.getState();
    store.setTTSPreload(false);
    store.setTTSSentenceLoading(false);
    this.playingChanged(false, this.controller);
    this.deps.notify('modal', failureMessage(error));
  }

  /** The picker has a voice: a paused start waiting for it now plays. */
  async voiceReady(): Promise<void> {
    if (!this.waitAutoPlay || !this.controller) return;
    this.waitAutoPlay = false;
    this.deps.claimOutput();
    await this.controller.resume();
    this.playingChanged(true, this.controller);
  }

  /** The page's text arrived for a deferred PDF run. */
  pdfTextArrived(pageIndex?: unknown): void {
    const request = this.deferredPdf;
    if (!request) return;
    const page = request.pdfCursor?.sectionIndex;
    if (typeof pageIndex === 'number' && typeof page === 'number' && pageIndex !== page) return;
    this.deferredPdf = null;
    console.info('[PDF reading][stall] OCR arrived, sending it to read-aloud');
    void this.deps.bus.dispatch(PANEL_EVENTS.speak, request);
  }

  /** The view rebuilt its documents: prepare the walker again and find the sentence by its text. */
  private async viewReloaded(): Promise<void> {
    const c = this.controller;
    if (!c || !(c.state === 'playing' || isPausedLike(c.state))) return;
    await c.initViewTTS();
    const text = this.deps.store.getState().currentSentenceText;
    if (text && c === this.controller) await c.highlightSentenceByText(text);
  }

  private async endController(): Promise<void> {
    const previous = this.controller;
    this.controller = null;
    if (previous) await previous.kill();
  }

  // ---- play, pause, navigation, stop -------------------------------------

  async togglePlay(): Promise<void> {
    if (this.toggling) return;
    this.toggling = true;
    try {
      if (this.deps.isPDF()) await this.deps.bus.dispatch(PANEL_EVENTS.pdfListeningIntent, { bookKey: this.deps.bookKey });
      const c = this.controller;
      if (!c) return await this.start(true);
      if (c.state === 'playing') return await this.pause();
      this.deps.claimOutput();
      const picker = this.deps.picker();
      picker?.stopVoicePreview();
      const multi = this.deps.multiRole();
      const selection = multi ? (picker?.getMultiRoleSelection() ?? multi.pendingSelection ?? multi.storedSelection) : null;
      if (selection) {
        if (this.multiRoleRun && c.canResume() && !this.voiceChanged) return await this.resume();
        return await this.start(true, true);
      }
      if (this.multiRoleRun) {
        this.deps.connection.setHostOverride('');
        return await this.start(true, true);
      }
      const voice = picker?.getVoice() ?? null;
      // Built-in voices choose by the text's language when nothing is chosen,
      // and say so when none speaks it; only service reading waits for a voice.
      if (!voice && !c.getVoiceId() && !c.isUsingNativeVoice()) {
        this.deps.store.getState().setSpeakStatus('start');
        return;
      }
      // The built-in voices standing in for the picker's voice are that voice here.
      const standsIn = !!voice && !!c.readsInPlaceOf?.(voice.voiceEngine || voice.id);
      const kindDiffers = !!voice && !standsIn && !!voice.localService !== c.isUsingNativeVoice();
      const other = !!voice && !standsIn && (voice.voiceEngine || voice.id) !== c.getVoiceId();
      if (this.voiceChanged || kindDiffers || other || !c.canResume()) return await this.start(true, true);
      await this.resume();
    } finally {
      this.toggling = false;
    }
  }

  private async resume(): Promise<void> {
    const c = this.controller;
    if (!c) return;
    this.deps.store.getState().setSpeakStatus('start');
    await c.resume();
    this.playingChanged(true, c);
  }

  async pause(): Promise<void> {
    const c = this.controller;
    if (!c) return;
    await c.pause();
    this.playingChanged(false, c);
  }

  /** Previous or next sentence: once per 300 ms, never two at a time, never while busy. */
  async navigate(direction: 'prev' | 'next'): Promise<void> {
    if (this.busy()) {
      this.deps.notify('warning', 'reader_tts_loading_retry');
      return;
    }
    const now = this.now();
    if (this.navigating || now - this.lastNav < NAV_GUARD_MS) return;
    this.lastNav = now;
    const c = this.controller;
    if (!c) return;
    this.navigating = true;
    try {
      await (direction === 'prev' ? c.backwardSentence() : c.forwardSentence());
    } finally {
      this.navigating = false;
    }
  }

  /** Ends the run; with `endSession` the controller and the connection go too. */
  async stop(endSession: boolean): Promise<void> {
    this.runId++;
    this.pendingSpeak = null;
    this.deferredPdf = null;
    this.waitAutoPlay = false;
    const store = this.deps.store.getState();
    store.setSpeakStatus('stop');
    store.setTTSPreload(false);
    store.setTTSSentenceLoading(false);
    const c = this.controller;
    c?.clearHighlighter();
    this.deps.clearBrowsing?.();
    if (endSession) {
      this.controller = null;
      if (c) await c.kill();
      this.deps.connection.disconnect();
      this.deps.connection.clearCache();
    } else if (c) {
      await c.pause();
    }
    this.playingChanged(false, endSession ? null : c);
    try {
      this.deps.getView()?.deselect?.();
    } catch {
      // the view may be closing
    }
    void this.deps.bus.dispatch(PANEL_EVENTS.sentenceInView, { bookKey: this.deps.bookKey, inView: true, dir: 'after' });
    void this.deps.bus.dispatch(PANEL_EVENTS.speakStatusChange, { status: 'end', bookKey: this.deps.bookKey });
  }

  /** The close button: stays closed on the next opening until play is pressed. */
  async close(): Promise<void> {
    await this.stop(true);
    this.deps.updateConfig({ ttsClosed: true, ttsLocation: undefined });
    this.deps.cacheRemove(progressCacheKey(this.deps.bookKey));
  }

  // ---- voices ------------------------------------------------------------

  async voiceChange(change: VoicePickerChange): Promise<void> {
    if (change.multiRolePlan) {
      this.voiceChanged = true;
      this.deps.setPendingMultiRole(change.multiRolePlan);
      const multi = this.deps.multiRole();
      this.runId++;
      await this.endController();
      this.deps.connection.setHostOverride(multi?.host ?? '');
      this.deps.connection.disconnect();
      if (change.playImmediate) await this.start(true, true);
      return;
    }
    const voice = change.voice;
    if (!voice) return;
    const engine = voice.voiceEngine || voice.id;
    // The picker's choice now stands, the service's voice included; a picker
    // mounted later must not bring the service's voice back over it.
    if (this.serverVoicePending) {
      this.serverVoicePending = null;
      this.deps.serverVoiceTaken?.(null);
    }
    if (this.deps.isPDF()) this.pdfVoice = voice;
    this.deps.updateConfig({ ttsVoiceId: voice.id, ttsVoiceEngine: engine, ttsVoiceUpdatedAt: change.serverUpdatedAt ?? this.now() });
    if (engine !== this.lastEngine) {
      this.lastEngine = engine;
      this.scheduleVoicePush();
    }
    const c = this.controller;
    if (this.multiRoleRun && c && (c.state === 'playing' || isPausedLike(c.state))) {
      this.deps.connection.setHostOverride('');
      this.deps.setPendingMultiRole(null);
      await this.start(true, true);
      return;
    }
    if (change.playImmediate) {
      if (c && c.getVoiceId() === engine && !!voice.localService === c.isUsingNativeVoice()) {
        if (c.state !== 'playing') await this.resume();
        return;
      }
      await this.start(true, true);
      return;
    }
    if (c && change.serverUpdatedAt !== undefined && c.state === 'playing' && c.getVoiceId() !== engine) {
      // The service's voice came in while another one reads: read on with it.
      await this.start(true, true);
      return;
    }
    if (c) {
      const paused = isPausedLike(c.state);
      const changed = c.getVoiceId() !== engine;
      const clone = voice.voiceType === 'CLONE' || voice.isCloneVoice;
      await c.setVoice(engine, clone ? cloneInfo(voice) : undefined, !!voice.localService);
      if (paused && changed) this.voiceChanged = true;
    }
  }

  private reportRecent(): void {
    const voice = this.runVoice;
    if (!voice) return;
    const picker = this.deps.picker();
    const shown = picker?.getVoice();
    if (picker && shown && (shown.voiceEngine || shown.id) === (voice.voiceEngine || voice.id)) picker.reportCurrentVoiceRecent();
    else this.deps.reportRecentVoice?.(voice);
  }

  private scheduleVoicePush(): void {
    if (this.customizationTimer) clearTimeout(this.customizationTimer);
    this.customizationTimer = setTimeout(() => {
      this.customizationTimer = null;
      void this.pushVoice();
    }, CUSTOMIZATION_DELAY_MS);
  }

  private async pushVoice(): Promise<void> {
    const bookId = this.deps.getBookId();
    const config = this.deps.getConfig();
    if (!bookId || !config?.ttsVoiceEngine) return;
    try {
      await this.deps.saveCustomization(bookId, { key: 'voice', value: config.ttsVoiceEngine, updatedAt: config.ttsVoiceUpdatedAt ?? this.now() });
    } catch (error) {
      this.deps.log?.('Saving the book voice failed', error);
    }
  }

  /** Single-voice reading applies: settle the book's voice with the service, once. */
  syncVoiceWithService(): Promise<void> {
    if (this.voiceSyncStarted) return this.voiceSync;
    this.voiceSyncStarted = true;
    this.voiceSync = (async () => {
      const bookId = this.deps.getBookId();
      const config = this.deps.getConfig();
      if (!bookId || !config) return;
      try {
        const entries = await this.deps.listCustomizations(bookId);
        const remote = entries.find((e) => e.key === 'voice' && typeof e.value === 'string' && e.value);
        const localAt = Number(config.ttsVoiceUpdatedAt) || 0;
        const remoteAt = Number(remote?.updatedAt) || 0;
        if (!remote) {
          if (config.ttsVoiceEngine) await this.pushVoice();
          return;
        }
        this.serverVoice = String(remote.value);
        if (config.ttsVoiceEngine && localAt > remoteAt) {
          await this.pushVoice();
          return;
        }
        this.lastEngine = String(remote.value);
        const updatedAt = remoteAt || this.now();
        this.deps.updateConfig({ ttsVoiceId: String(remote.value), ttsVoiceEngine: String(remote.value), ttsVoiceUpdatedAt: updatedAt });
        this.serverVoicePending = String(remote.value);
        this.deps.serverVoiceTaken?.({ id: String(remote.value), updatedAt });
      } catch (error) {
        this.deps.log?.('Failed to get configs timestamp:', error);
      }
    })();
    return this.voiceSync;
  }

  /** A client chose a default voice: the book's voice from the service wins. */
  private async defaultVoice(detail: { voiceId?: string; voice?: TTSVoice } | null): Promise<void> {
    if (this.deps.isPDF() || !this.serverVoice) return;
    const c = this.controller;
    // Without the speech service the book's service voice cannot read anyway.
    if (!c || detail?.voiceId === this.serverVoice || c.ttsEdgeClientInitFailed) return;
    const clones = await this.deps.refreshClones().catch(() => [] as TTSVoice[]);
    const clone = clones.find((v) => (v.voiceEngine || v.id) === this.serverVoice && (v.status === undefined || v.status === 1));
    const playing = c.state === 'playing';
    await c.setVoice(this.serverVoice, clone ? cloneInfo(clone) : undefined);
    if (playing && c === this.controller) await this.start(true, true);
  }

  // ---- rate --------------------------------------------------------------

  setRate(rate: number): void {
    this.rate = clampRate(rate);
    if (this.rateTimer) clearTimeout(this.rateTimer);
    this.rateTimer = setTimeout(() => {
      this.rateTimer = null;
      void this.applyRate();
    }, RATE_APPLY_MS);
  }

  private async applyRate(): Promise<void> {
    this.deps.updateConfig({ ttsRate: this.rate });
    const c = this.controller;
    if (!c) return;
    if (c.state === 'playing') {
      await c.webStop();
      c.setRate(this.rate);
      await c.webStart();
    } else {
      c.setRate(this.rate);
    }
  }

  // ---- failures and the end of the book -----------------------------------

  private async fatal(detail: { errorCode?: unknown; errorMsg?: unknown; error?: unknown; messageKey?: unknown; message?: unknown } | null): Promise<void> {
    const context = await this.deps.reportContext().catch(() => ({}));
    this.deps.report('TTS_FAILED', {
      ...context,
      ...(this.controller?.getTTSReportContext() ?? {}),
      ...this.deps.bookFacts(),
      errorCode: detail?.errorCode ?? '',
      errorMsg: detail?.errorMsg ?? detail?.error ?? '',
    });
    const shown = typeof detail?.messageKey === 'string' && detail.messageKey ? detail.messageKey : typeof detail?.message === 'string' && detail.message ? detail.message : 'reader_tts_service_error';
    this.deps.notify('error', shown);
    await this.stop(true);
  }

  private async bookFinished(detail: { isEnd?: unknown }): Promise<void> {
    if (detail?.isEnd === false) {
      await this.stop(true);
      this.deps.notify('error', 'reader_tts_loading_too_long_retry');
      return;
    }
    this.deps.notify('success', 'reader_tts_book_finished');
    await this.stop(true);
  }

  private async emotionChanged(): Promise<void> {
    const c = this.controller;
    if (c?.state === 'playing') {
      await c.stop();
      c.resetTTSConnection();
      await this.start(true, true);
    } else if (c) {
      await c.stop();
    }
  }

  private rememberProgress(detail: { sectionIndex?: number; range?: Range; pdfCursor?: { sectionIndex?: number } }): void {
    const pdf = this.deps.isPDF();
    let cfi: string | undefined;
    if (!pdf && detail.range && typeof detail.sectionIndex === 'number') {
      try {
        cfi = this.deps.getView()?.getCFI?.(detail.sectionIndex, detail.range);
      } catch {
        cfi = undefined;
      }
    }
    const entry = progressEntry({ cfi, pageIndex: detail.pdfCursor?.sectionIndex }, pdf, this.now());
    if (entry) this.deps.cacheSet(progressCacheKey(this.deps.bookKey), entry);
  }

  /** The language the voice list should follow. */
  static voiceLanguage(lang: string): string {
    return primaryLang(lang);
  }
}
