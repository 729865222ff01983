// Plays the service voices: synthesises batches into the sentence cache,
// plays the cached sentences one after another, turns word timings into
// boundaries, highlights the spoken sentence and waits when audio runs short.
import { appEventBus } from '@/core/events/index.ts';
import { resolvedLanguage } from '@/core/i18n/index.ts';
import { logger } from '@/core/logging/index.ts';
import { collectNetworkInfo, reportBusinessExceptionNow } from '@/core/telemetry/index.ts';
import { preloadAudioStream, type PdfTextLocation } from '../audio/preload.ts';
import { TTSSentenceCache, type SynthesizedSentence } from '../audio/sentenceCache.ts';
import type { CloneInfo, TTSBoundaryEvent, TTSClient, TTSGranularity } from '../clientTypes.ts';
import type { TTSTextCursorLike } from '../controller/types.ts';
import { getTTSManager } from '../protocol/instance.ts';
import type { TTSManager } from '../protocol/types.ts';
import { detectDominantLanguage } from '../text/language.ts';
import type { SkipSegment } from '../text/skips.ts';
import { loadServiceVoices } from '../voices/index.ts';
import type { TTSVoice } from '../voices/types.ts';
import { SentenceHighlighter, type HighlightView, type SearchDirection } from './highlighter.ts';
import { howlerSound, type SoundFactory, type SoundLike } from './sound.ts';
import { readAloudFlags } from './state.ts';
import { WordBoundaryTracker } from './wordBoundaries.ts';

export const AUDIO_CLOCK_TICK = 'folivox-audio-clock-tick';
export const WORD_TIMER_MS = 33;
export const WAIT_POLL_MS = 100;
export const STALL_MS = 10_000;
export const DROUGHT_MS = 32_000;
export const PAUSE_FADE_MS = 50;
export const PDF_FIRST_SENTENCE_WATCHDOG_MS = 20_000;

type StallManager = Pick<TTSManager, 'handleBufferStallFallback' | 'getTTSReportContext'>;

export interface OnlineVoiceClientDeps {
  createSound?: SoundFactory;
  manager?: () => StallManager;
  report?: (type: string, details: Record<string, unknown>) => unknown;
  dispatch?: (name: string, detail: unknown) => unknown;
  loadVoices?: () => Promise<TTSVoice[]>;
  networkContext?: () => Promise<Record<string, unknown>>;
  preload?: typeof preloadAudioStream;
  /** Where the audio clock ticks arrive. */
  clock?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  browserLanguages?: () => readonly string[];
}

/** What the controller hands the client. */
export interface OnlineVoiceHooks {
  bookKey: string;
  isPdf: boolean;
  view: () => HighlightView | null;
  textCursor: () => TTSTextCursorLike | null;
  getPlayRange(): Range | null;
  setPlayRange(range: Range | null): void;
  onSentenceHighlighted?(sectionIndex: number, range: Range): void;
  onAudioLoaded?(batchId: string): void;
  onBufferLow?(): void;
  isWaitingForPdfText?(): boolean;
  /** PDF books: the sentence's paragraph is drawn by the PDF highlighter. */
  highlightPdfSentence?(sentence: SynthesizedSentence): void;
}

type SentenceOutcome = 'ended' | 'aborted';
type QueueItem = { kind: 'boundary'; event: TTSBoundaryEvent } | { kind: 'end' } | { kind: 'error'; message: string };

const HAN = /\p{Script=Han}/u;
const KANA = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;
const LETTER = /\p{L}/u;
const primary = (tag: string | undefined | null) => (tag ?? '').split(/[-_]/)[0]!.toLowerCase();
const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The language of a PDF batch's text; undefined when nothing decides. */
export function detectPdfLanguage(text: string): string | undefined {
  let h = 0;
  let k = 0;
  let l = 0;
  for (const c of text.slice(0, 1000)) {
    if (HAN.test(c)) h++;
    else if (KANA.test(c)) k++;
    else if (LETTER.test(c)) l++;
  }
  const c = h + k;
  if (c >= 10 && c >= l / 2) {
    if (k >= 2 && k / c >= 0.05) return 'ja';
    if (h >= 20 && k / c < 0.05) return 'zh';
    return undefined;
  }
  if (l >= 20) return detectDominantLanguage(text)[0]?.language;
  return undefined;
}

/** The events of one sentence, in order; a replaced queue takes no more. */
class SentenceQueue {
  private items: QueueItem[] = [];
  private wake: (() => void) | null = null;
  closed = false;

  push(item: QueueItem): void {
    if (this.closed) return;
    this.items.push(item);
    if (item.kind !== 'boundary') this.closed = true;
    this.wake?.();
  }

  async next(): Promise<QueueItem> {
    while (!this.items.length) await new Promise<void>((resolve) => (this.wake = resolve));
    this.wake = null;
    return this.items.shift()!;
  }
}

export class OnlineVoiceClient implements TTSClient {
  private rate = 1;
  private voice: TTSVoice | null = null;
  private fixedLanguage = '';
  private voices: TTSVoice[] = [];
  private sound: SoundLike | null = null;
  private keptSound: SoundLike | null = null;
  private playing = false;
  private current: SynthesizedSentence | null = null;
  private queue: SentenceQueue | null = null;
  private tracker: WordBoundaryTracker | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private fadeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly batches = new Set<AbortController>();
  private latestBatch: AbortController | null = null;
  private payloadOptions = '';
  private model = '';
  private pdfLanguage: string | undefined;
  private everStarted = false;
  private hooks: OnlineVoiceHooks | null = null;
  private readonly highlighter: SentenceHighlighter;
  private readonly deps: Required<OnlineVoiceClientDeps>;
  private readonly onClockTick = () => this.tick();

  constructor(deps: OnlineVoiceClientDeps = {}) {
    this.deps = {
      createSound: deps.createSound ?? howlerSound,
      manager: deps.manager ?? getTTSManager,
      report: deps.report ?? ((type, details) => reportBusinessExceptionNow(type, details)),
      dispatch: deps.dispatch ?? ((name, detail) => appEventBus.dispatch(name, detail)),
      loadVoices: deps.loadVoices ?? loadServiceVoices,
      networkContext: deps.networkContext ?? (async () => ({ ...(await collectNetworkInfo()) })),
      preload: deps.preload ?? preloadAudioStream,
      clock: deps.clock ?? globalThis,
      browserLanguages: deps.browserLanguages ?? (() => globalThis.navigator?.languages ?? []),
    };
    this.highlighter = new SentenceHighlighter({
      view: () => this.hooks?.view() ?? null,
      textCursor: () => this.hooks?.textCursor() ?? null,
      getPlayRange: () => this.hooks?.getPlayRange() ?? null,
      setPlayRange: (range) => this.hooks?.setPlayRange(range),
      onSentenceHighlighted: (section, range) => {
        const bookKey = this.hooks?.bookKey;
        void this.deps.dispatch('ws-tts-native-ssml-change', { bookKey, range });
        this.hooks?.onSentenceHighlighted?.(section, range);
      },
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    });
  }

  setHooks(hooks: OnlineVoiceHooks | null): void {
    this.hooks = hooks;
  }

  // ---- voices ----

  async init(voices?: TTSVoice[]): Promise<boolean> {
    try {
      this.voices = voices ?? (await this.deps.loadVoices());
    } catch (error) {
      logger.warn('tts.voices.load_failed', { error: errorText(error) });
      this.voices = [];
    }
    return this.voices.length > 0;
  }

  setFixedLanguage(lang: string): void {
    this.fixedLanguage = lang;
  }

  getPayload(lang: string, text: string, voice: string, voiceType?: string): { lang: string; text: string; voice: string; voiceType?: string; options?: string } {
    return { lang, text, voice, ...(voiceType ? { voiceType } : {}), ...(this.payloadOptions ? { options: this.payloadOptions } : {}) };
  }

  setPayloadOptions(json: string | null | undefined): void {
    this.payloadOptions = json ?? '';
  }

  getPayloadOptions(): string {
    return this.payloadOptions;
  }

  async setVoice(id: string, cloneInfo?: CloneInfo): Promise<void> {
    if (cloneInfo) {
      const name = cloneInfo.name ?? id;
      const same = this.voice?.voiceEngine === id;
      this.voice = { id, name, voiceEngine: id, lang: cloneInfo.lang ?? '', voiceType: (cloneInfo.voiceType as TTSVoice['voiceType']) ?? 'CLONE' };
      this.model = `${name}【clone】`;
      if (!same) this.abortPreload();
      return;
    }
    const found = this.voices.find((v) => v.name === id || v.voiceEngine === id || v.id === id);
    const next = found ?? { id, name: id, voiceEngine: id, lang: this.voice?.lang ?? '' };
    if (this.voice?.voiceEngine === next.voiceEngine) {
      this.model = next.name;
      this.voice = next;
      return;
    }
    this.voice = next;
    this.model = next.name;
    this.abortPreload();
  }

  async getVoices(lang: string): Promise<TTSVoice[]> {
    let wanted = this.fixedLanguage || lang;
    if (primary(wanted) === 'en') wanted = this.deps.browserLanguages().find((l) => l.startsWith('en')) ?? wanted;
    const sub = primary(wanted);
    const matching = this.voices.filter((v) => primary(v.lang) === sub);
    if (matching.length) return matching;
    const ui = primary(resolvedLanguage());
    return this.voices.filter((v) => primary(v.lang) === ui);
  }

  async getAllVoices(): Promise<TTSVoice[]> {
    return this.voices;
  }

  getVoiceId(): string {
    return this.voice?.voiceEngine ?? this.voice?.id ?? '';
  }

  getVoiceLang(): string {
    return this.voice?.lang ?? '';
  }

  getVoice(): TTSVoice | null {
    return this.voice;
  }

  getModel(): string {
    return this.model;
  }

  getGranularities(): TTSGranularity[] {
    return ['sentence'];
  }

  async initDefaultVoice(ssml: string): Promise<boolean> {
    if (this.voice) return false;
    let lang = primary(/xml:lang="([^"]+)"/.exec(ssml)?.[1]) || primary(resolvedLanguage());
    if (lang === 'en' && HAN.test(ssml.replace(/<[^>]*>/g, ''))) lang = 'zh';
    const first = this.voices.find((v) => primary(v.lang) === lang);
    if (!first) return false;
    this.voice = first;
    this.model = first.name;
    void this.deps.dispatch('initVoiceId', { voiceId: first.voiceEngine ?? first.id, voice: first });
    return true;
  }

  // ---- synthesis ----

  private requestLanguage(text: string): string {
    let lang = primary(this.voice?.lang) || 'zh';
    const stored = this.hooks ? readAloudFlags().bookLanguage?.(this.hooks.bookKey) : undefined;
    if (stored?.lang && !stored.fallback) lang = primary(stored.lang);
    if (this.hooks?.isPdf && !this.isSsml()) {
      this.pdfLanguage ??= detectPdfLanguage(text);
      if (this.pdfLanguage) lang = this.pdfLanguage;
    }
    return lang;
  }

  private isSsml(): boolean {
    try {
      return (JSON.parse(this.payloadOptions || 'null') as { ssml?: unknown } | null)?.ssml === true;
    } catch {
      return false;
    }
  }

  async preload(
    text: string,
    clearFirst = false,
    batchId = '',
    skipPlan?: readonly SkipSegment[] | null,
    startSectionIndex?: number,
    pdfLocations?: readonly PdfTextLocation[] | null,
    pdfSourceText?: string | null,
  ): Promise<void> {
    const handle = new AbortController();
    this.batches.add(handle);
    this.latestBatch = handle;
    const voice = this.voice;
    const payload = {
      ...this.getPayload(this.requestLanguage(text), text, voice?.voiceEngine ?? voice?.id ?? '', voice?.voiceType),
      enableEmotion: (readAloudFlags().emotionEnhanceEnabled() ? 1 : 0) as 0 | 1,
    };
    let watchdog: ReturnType<typeof setTimeout> | null = null;
    const continuation = !!pdfLocations?.length && !clearFirst;
    const onRequestSent = continuation
      ? () => {
          watchdog = setTimeout(() => {
            if (TTSSentenceCache.getSentenceArray().some((s) => s.batchId === batchId)) return;
            console.warn('[PDF reading][stall] the first sentence timed out, reconnecting');
            handle.abort();
          }, PDF_FIRST_SENTENCE_WATCHDOG_MS);
        }
      : undefined;
    const released = () => {
      this.batches.delete(handle);
      if (watchdog) clearTimeout(watchdog);
    };
    await this.deps.preload(payload, clearFirst, handle.signal, batchId, startSectionIndex, skipPlan, pdfLocations, pdfSourceText, released, onRequestSent);
  }

  abortPreload(): void {
    for (const handle of this.batches) handle.abort();
    this.batches.clear();
    this.latestBatch = null;
  }

  hasRunningBatch(): boolean {
    return this.batches.size > 0;
  }

  // ---- cursor ----

  moveCursorBackward(): boolean {
    return TTSSentenceCache.moveReadCursorBackward();
  }

  moveCursorForward(): boolean {
    return TTSSentenceCache.moveReadCursorForward();
  }

  moveCursorForwardPending(): boolean {
    return TTSSentenceCache.moveReadCursorForwardPending();
  }

  getCurrentSentenceText(): string | undefined {
    return TTSSentenceCache.getCurrentSentenceText();
  }

  // ---- highlighting ----

  async highlightCurrentSentence(): Promise<void> {
    const sentence = TTSSentenceCache.getCurrentSentence();
    if (!sentence) return;
    if (this.hooks?.isPdf) {
      this.hooks.highlightPdfSentence?.(sentence);
      return;
    }
    await this.highlighter.highlight(sentence.text);
  }

  async highlightSentenceByText(text: string): Promise<void> {
    await this.highlighter.highlight(text);
  }

  skipNextHighlight(): void {
    this.highlighter.skipNext();
  }

  setHighlightSearchDirection(direction: SearchDirection): void {
    this.highlighter.direction = direction;
  }

  clearSentenceHighlight(): void {
    this.highlighter.clear();
  }

  // ---- playback ----

  private isFinalSentence(sentence: SynthesizedSentence | undefined): boolean {
    if (!sentence?.isLastSentence || !this.hooks) return false;
    const last = readAloudFlags().lastBookBatchId(this.hooks.bookKey);
    return !!last && (last === '-1' || last === sentence.batchId);
  }

  private finishBook(isEnd: boolean): void {
    void this.deps.dispatch('ws-tts-book-finished', { bookKey: this.hooks?.bookKey, isEnd });
  }

  private reportStutter(seconds: number, began: Date): void {
    const duration = Math.min(10, Math.round(seconds * 100) / 100);
    let context: Partial<ReturnType<StallManager['getTTSReportContext']>> = {};
    try {
      context = this.deps.manager().getTTSReportContext();
    } catch {
      // No speech manager: the report goes without the connection's facts.
    }
    const two = (n: number) => String(n).padStart(2, '0');
    const dateTime = `${began.getFullYear()}/${began.getMonth() + 1}/${began.getDate()} ${two(began.getHours())}:${two(began.getMinutes())}:${two(began.getSeconds())}`;
    const ssml = this.isSsml();
    void this.deps
      .networkContext()
      .catch(() => ({}))
      .then((network) =>
        this.deps.report('SOUND_STUTTERING', { duration, dateTime, speed: this.rate, model: this.model || context.model || '', ssml, ttsIP: context.ttsIP ?? '', ...network }),
      );
  }

  /** Waits for the sentence under the cursor; null ends playback (the reason already yielded or dispatched). */
  private async waitForSentence(signal: AbortSignal): Promise<SynthesizedSentence | 'aborted' | 'finished' | 'drought'> {
    const flags = readAloudFlags();
    let waitStart = Date.now();
    const began = new Date();
    let waiting = false;
    let stalled = false;
    for (;;) {
      if (signal.aborted) return 'aborted';
      const sentence = TTSSentenceCache.getCurrentSentence();
      if (sentence) {
        if (waiting) {
          flags.setTTSSentenceLoading(false);
          const waited = Date.now() - waitStart;
          if (!stalled) this.reportStutter(waited / 1000, began);
          if (waited >= 500) logger.info('tts.buffer.recovered', { waitedMs: waited });
        }
        return sentence;
      }
      const array = TTSSentenceCache.getSentenceArray();
      const lastCached = array[array.length - 1];
      const last = this.hooks ? flags.lastBookBatchId(this.hooks.bookKey) : '';
      if (last === '-1' || (lastCached && this.isFinalSentence(lastCached))) {
        if (waiting) flags.setTTSSentenceLoading(false);
        this.finishBook(true);
        return 'finished';
      }
      if (this.hooks?.isWaitingForPdfText?.()) waitStart = Date.now();
      this.hooks?.onBufferLow?.();
      if (!waiting) {
        waiting = true;
        flags.setTTSSentenceLoading(true);
        logger.info('tts.buffer.waiting', { readIndex: TTSSentenceCache.getReadIndex() });
        void this.deps.networkContext().catch(() => undefined);
      }
      const elapsed = Date.now() - waitStart;
      if (!stalled && elapsed >= STALL_MS) {
        stalled = true;
        logger.warn('tts.buffer.stalled', { waitedMs: elapsed });
        this.reportStutter(10, began);
        try {
          void this.deps.manager().handleBufferStallFallback(STALL_MS).catch(() => false);
        } catch {
          // No manager to ask: waiting goes on.
        }
      }
      if (elapsed > DROUGHT_MS) {
        flags.setTTSSentenceLoading(false);
        logger.warn('tts.buffer.timeout', { waitedMs: elapsed });
        this.finishBook(false);
        return 'drought';
      }
      await new Promise((resolve) => setTimeout(resolve, WAIT_POLL_MS));
    }
  }

  /** The loop: yields each sentence's boundaries and its end until stopped, failed or finished. */
  async *speak(_ssml: string, signal: AbortSignal, { keepExistingSound = false }: { keepExistingSound?: boolean } = {}): AsyncGenerator<TTSBoundaryEvent> {
    if (!keepExistingSound) this.stopSound();
    readAloudFlags().setIsCurrentNativeVoice(false);
    this.playing = true;
    const pdf = !!this.hooks?.isPdf;
    const bookKey = this.hooks?.bookKey;
    if (pdf) void this.deps.dispatch('pdf-tts-read-cursor-advanced', { bookKey });
    try {
      while (!signal.aborted) {
        const found = await this.waitForSentence(signal);
        if (found === 'aborted') {
          yield { code: 'error', message: 'Aborted' };
          return;
        }
        if (found === 'finished' || found === 'drought') {
          yield { code: 'end', message: 'Book finished', isLastSentence: true };
          return;
        }
        const sentence = found;
        if (!sentence.voiceData) {
          TTSSentenceCache.advanceReadCursor();
          continue;
        }
        if (pdf && sentence.pdfIsHeading && sentence.textSeq === 0) await this.pauseWhilePlaying(500, signal);
        await this.highlightCurrentSentence();
        if (signal.aborted) {
          yield { code: 'error', message: 'Aborted' };
          return;
        }
        let boundaries = 0;
        let outcome: SentenceOutcome = 'aborted';
        for await (const item of this.playSentence(sentence, signal)) {
          if (item.kind === 'boundary') {
            boundaries++;
            yield item.event;
          } else if (item.kind === 'end') outcome = 'ended';
          else outcome = 'aborted';
        }
        if (outcome === 'aborted') {
          yield { code: 'error', message: 'Aborted' };
          return;
        }
        if (pdf && boundaries) await this.twoFrames();
        if (pdf && sentence.pdfIsHeading && sentence.isLastSentence) await this.pauseWhilePlaying(700, signal);
        const final = this.isFinalSentence(sentence);
        TTSSentenceCache.advanceReadCursor();
        if (pdf) {
          this.hooks?.onBufferLow?.();
          void this.deps.dispatch('pdf-tts-read-cursor-advanced', { bookKey });
        }
        if (final) {
          this.finishBook(true);
          yield { code: 'end', message: 'Book finished', isLastSentence: true };
          return;
        }
        yield { code: 'end', message: 'Chunk finished', isLastSentence: sentence.isLastSentence };
      }
      yield { code: 'error', message: 'Aborted' };
    } catch (error) {
      yield { code: 'error', message: errorText(error) };
    } finally {
      this.stopTimer();
    }
  }

  private async pauseWhilePlaying(ms: number, signal: AbortSignal): Promise<void> {
    let left = ms;
    while (left > 0 && !signal.aborted) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      if (this.playing) left -= 10;
    }
  }

  private twoFrames(): Promise<void> {
    const raf = globalThis.requestAnimationFrame;
    return new Promise((resolve) => {
      const cap = setTimeout(resolve, 50);
      if (!raf) return;
      raf(() => raf(() => (clearTimeout(cap), resolve())));
    });
  }

  private async *playSentence(sentence: SynthesizedSentence, signal: AbortSignal): AsyncGenerator<QueueItem> {
    const queue = new SentenceQueue();
    this.queue = queue;
    this.current = sentence;
    this.tracker = new WordBoundaryTracker(sentence.voiceTime ?? [], sentence.spokenText ?? sentence.text, !!this.hooks?.isPdf);
    const onAbort = () => queue.push({ kind: 'error', message: 'Aborted' });
    signal.addEventListener('abort', onAbort, { once: true });
    const started = Date.now();
    const first = sentence.textSeq === 0;
    const previous = this.sound;
    let sound: SoundLike | null = null;
    try {
      sound = await this.deps.createSound(`data:audio/wav;base64,${sentence.voiceData}`, this.rate, {
        onload: () => {
          if (this.queue !== queue) return;
          if (first) {
            logger.info('tts.audio.first_sentence_loaded', { elapsedMs: Date.now() - started, batchId: sentence.batchId });
            this.hooks?.onAudioLoaded?.(sentence.batchId);
          }
          void this.deps.dispatch('ws-tts-sentence-audio-loaded', { bookKey: this.hooks?.bookKey, range: this.hooks?.getPlayRange() ?? null, text: sentence.text });
        },
        onloaderror: (error) => {
          logger.error('tts.audio.load_failed', { error: errorText(error) });
          if (this.queue === queue) queue.push({ kind: 'error', message: 'Aborted' });
        },
        onplayerror: (error) => {
          logger.error('tts.audio.play_failed', { error: errorText(error) });
          if (this.queue === queue) queue.push({ kind: 'error', message: 'Aborted' });
        },
        onplay: () => {
          if (this.queue === queue) this.startTimer();
        },
        onend: () => {
          if (this.queue !== queue) return;
          this.stopTimer();
          for (const event of this.tracker?.finish() ?? []) queue.push({ kind: 'boundary', event });
          queue.push({ kind: 'end' });
        },
      });
    } catch (error) {
      logger.error('tts.audio.load_failed', { error: errorText(error) });
      queue.push({ kind: 'error', message: 'Aborted' });
    }
    if (sound) {
      if (this.queue !== queue || signal.aborted) {
        sound.unload();
      } else {
        // A replaced sound goes, unless it is the paused one the media controls hold.
        if (previous && previous !== this.keptSound) previous.unload();
        this.sound = sound;
        sound.volume(1);
        sound.play();
        if (!this.everStarted) {
          this.everStarted = true;
          void this.deps.networkContext().catch(() => undefined);
        }
      }
    }
    try {
      for (;;) {
        const item = await queue.next();
        yield item;
        if (item.kind !== 'boundary') return;
      }
    } finally {
      signal.removeEventListener('abort', onAbort);
      if (this.queue === queue) {
        this.queue = null;
        this.stopTimer();
      }
    }
  }

  private tick(): void {
    const sound = this.sound;
    const queue = this.queue;
    if (!sound || !queue || !this.tracker || !this.playing) return;
    for (const event of this.tracker.at(sound.seek())) queue.push({ kind: 'boundary', event });
  }

  private startTimer(): void {
    this.stopTimer();
    this.timer = setInterval(() => this.tick(), WORD_TIMER_MS);
    this.deps.clock.addEventListener(AUDIO_CLOCK_TICK, this.onClockTick);
  }

  private stopTimer(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.deps.clock.removeEventListener(AUDIO_CLOCK_TICK, this.onClockTick);
  }

  private cancelFade(): void {
    if (this.fadeTimer) clearTimeout(this.fadeTimer);
    this.fadeTimer = null;
  }

  private stopSound(): void {
    this.cancelFade();
    this.stopTimer();
    const sound = this.sound;
    if (sound && sound !== this.keptSound) sound.unload();
    this.sound = null;
  }

  pause(): void {
    this.stopTimer();
    this.playing = false;
    const sound = this.sound;
    if (!sound) return;
    this.cancelFade();
    sound.fade(1, 0, PAUSE_FADE_MS);
    this.fadeTimer = setTimeout(() => {
      this.fadeTimer = null;
      sound.pause();
      sound.volume(1);
    }, PAUSE_FADE_MS);
  }

  resume(): void {
    this.cancelFade();
    this.playing = true;
    const sound = this.sound;
    if (!sound) return;
    sound.volume(1);
    sound.play();
    this.startTimer();
  }

  stop(arg?: boolean | { preserveMediaSession?: boolean }): void {
    this.cancelFade();
    this.stopTimer();
    this.playing = false;
    const sound = this.sound;
    if (typeof arg === 'object' && arg?.preserveMediaSession) {
      if (sound) {
        sound.pause();
        sound.volume(1);
        if (this.keptSound && this.keptSound !== sound) this.keptSound.unload();
        this.keptSound = sound;
      }
    } else {
      this.keptSound?.unload();
      if (sound && sound !== this.keptSound) sound.stop();
      this.keptSound = null;
      if (sound) sound.unload();
      this.sound = null;
    }
    if (arg === true) this.abortPreload();
    this.queue?.push({ kind: 'error', message: 'Aborted' });
    this.queue = null;
    this.current = null;
  }

  setRate(rate: number): void {
    this.rate = rate;
    this.sound?.rate(rate);
  }

  getRate(): number {
    return this.rate;
  }

  isPlaying(): boolean {
    return this.playing;
  }

  /** Sounds the client holds (the current one and a paused one kept for the media controls). */
  loadedSoundCount(): number {
    return new Set([this.sound, this.keptSound].filter(Boolean)).size;
  }
}
