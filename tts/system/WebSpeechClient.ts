// Reads SSML through the platform's speech synthesis: the marked text becomes
// one utterance, and each platform boundary is traced back to its mark.
import { appEventBus } from '@/core/events';
import type { CloneInfo, TTSBoundaryEvent, TTSClient, TTSGranularity } from '../clientTypes.ts';
import { VOICE_EVENTS } from '../voices/events.ts';
import { primaryLanguage } from '../voices/languages.ts';
import type { TTSVoice } from '../voices/types.ts';
import { useTTSVoiceListStore } from '../voices/voiceListStore.ts';
import { markAt, parseMarkedText, ssmlLanguage, type MarkedText } from './markedText.ts';
import { describeVoices, isUsableVoice, sameVoiceList, toSystemVoice, type PlatformVoice } from './platformVoices.ts';

// Errors, not texts: the read-aloud panel shows them through their i18n keys.
export const VOICE_GONE_MESSAGE = 'The chosen system voice is no longer offered';
export const NO_VOICE_MESSAGE = 'No system voice for this text';
/** An utterance that "ends" at once without a word spoken: no audio reached the speakers. */
export const PLATFORM_FAILURE_MESSAGE = 'Speech synthesis failed';

const START_DELAY_MS = 100;
const LATE_LIST_MS = 1500;
/** WebKitGTK lists no voice until `voiceschanged`; a first empty answer is not "none". */
const VOICE_LIST_WAIT_MS = 3000;
const VOICE_LIST_POLL_MS = 250;
/** An utterance this long that ends this soon without a boundary made no sound. */
const SILENT_MIN_CHARS = 20;
const SILENT_MAX_MS = 100;
const HAN = /\p{Script=Han}/u;

type Synth = Pick<SpeechSynthesis, 'speak' | 'cancel' | 'pause' | 'resume' | 'getVoices' | 'speaking' | 'pending' | 'paused'> &
  Partial<Pick<SpeechSynthesis, 'addEventListener' | 'removeEventListener'>>;

export interface WebSpeechClientOptions {
  synth?: Synth | null;
  Utterance?: new (text: string) => SpeechSynthesisUtterance;
  userAgent?: string;
  /** The browser's languages, first preferred. */
  languages?: () => readonly string[];
  /** The interface language. */
  uiLanguage?: () => string;
  /** Told when system voices start reading. */
  onNativeVoice?: (native: boolean) => void;
  now?: () => number;
}

const nav = (): Navigator | undefined => (typeof navigator === 'undefined' ? undefined : navigator);

export class WebSpeechClient implements TTSClient {
  readonly #synth: Synth | null;
  readonly #Utterance: (new (text: string) => SpeechSynthesisUtterance) | null;
  readonly #options: WebSpeechClientOptions;
  #available = false;
  #listening = false;
  #askedAgain = false;
  #rate = 1;
  #wantedId: string | null = null;
  #voice: TTSVoice | null = null;
  #fixedLang: string | null = null;
  #running: AbortController | null = null;

  constructor(options: WebSpeechClientOptions = {}) {
    this.#options = options;
    const g = globalThis as { speechSynthesis?: Synth; SpeechSynthesisUtterance?: new (text: string) => SpeechSynthesisUtterance };
    this.#synth = options.synth === undefined ? (g.speechSynthesis ?? null) : options.synth;
    this.#Utterance = options.Utterance ?? g.SpeechSynthesisUtterance ?? null;
  }

  #now(): number {
    return this.#options.now?.() ?? Date.now();
  }

  #uiLanguage(): string {
    return this.#options.uiLanguage?.() ?? nav()?.language ?? 'en';
  }

  /** The platform's voices, described for this system, with their platform objects. */
  #platform(): { voice: TTSVoice; raw: SpeechSynthesisVoice }[] {
    if (!this.#synth) return [];
    let raw: SpeechSynthesisVoice[];
    try {
      raw = this.#synth.getVoices() ?? [];
    } catch {
      raw = [];
    }
    const described = describeVoices(raw as unknown as PlatformVoice[], this.#options.userAgent ?? nav()?.userAgent ?? '');
    const seen = new Set<string>();
    const out: { voice: TTSVoice; raw: SpeechSynthesisVoice }[] = [];
    described.forEach((v, i) => {
      if (!isUsableVoice(v) || seen.has(v.voiceURI)) return;
      seen.add(v.voiceURI);
      out.push({ voice: toSystemVoice(v), raw: raw[i]! });
    });
    return out;
  }

  #refreshStore(): TTSVoice[] {
    const voices = this.#platform().map((p) => p.voice);
    const store = useTTSVoiceListStore.getState();
    if (voices.length && !sameVoiceList(voices, store.webVoices)) store.setWebVoices(voices);
    return voices;
  }

  async init(voices?: TTSVoice[]): Promise<boolean> {
    const store = useTTSVoiceListStore.getState();
    if (voices?.length && !store.webVoices.length) store.setWebVoices(voices);
    this.#available = !!this.#synth && !!this.#Utterance;
    if (!this.#available) return false;
    if (!this.#listening && this.#synth!.addEventListener) {
      this.#listening = true;
      this.#synth!.addEventListener('voiceschanged', () => this.#refreshStore());
    }
    return true;
  }

  async getAllVoices(): Promise<TTSVoice[]> {
    const store = useTTSVoiceListStore.getState();
    if (!this.#synth) return store.webVoices.map((v) => ({ ...v, disabled: true }));
    const voices = this.#platform().map((p) => p.voice);
    if (!voices.length && store.webVoices.length) {
      // Some platforms report their list only a moment after the first call.
      if (!this.#askedAgain) {
        this.#askedAgain = true;
        setTimeout(() => this.#refreshStore(), LATE_LIST_MS);
      }
      return store.webVoices;
    }
    if (voices.length && !sameVoiceList(voices, store.webVoices)) store.setWebVoices(voices);
    return voices;
  }

  async getVoices(lang: string): Promise<TTSVoice[]> {
    let wanted = (this.#fixedLang ?? lang ?? '').replace(/_/g, '-').toLowerCase();
    if (wanted === 'en') wanted = (this.#options.languages?.() ?? nav()?.languages ?? []).find((l) => l.toLowerCase().startsWith('en'))?.toLowerCase() ?? 'en';
    const voices = await this.getAllVoices();
    let found = voices.filter((v) => v.lang.replace(/_/g, '-').toLowerCase().startsWith(wanted));
    if (!found.length) {
      const ui = primaryLanguage(this.#uiLanguage());
      found = voices.filter((v) => primaryLanguage(v.lang) === ui);
    }
    const seen = new Set<string>();
    return found.filter((v) => !seen.has(v.voiceURI ?? v.id) && !!seen.add(v.voiceURI ?? v.id));
  }

  #find(idOrName: string, lang?: string): TTSVoice | undefined {
    const voices = this.#platform().map((p) => p.voice);
    return (
      voices.find((v) => v.voiceURI === idOrName || v.id === idOrName) ??
      voices.find((v) => v.name === idOrName && (!lang || primaryLanguage(v.lang) === primaryLanguage(lang)))
    );
  }

  setVoice(idOrVoice: string | TTSVoice, cloneInfo?: CloneInfo): void {
    const id = typeof idOrVoice === 'string' ? idOrVoice : (idOrVoice.voiceURI ?? idOrVoice.id);
    const lang = typeof idOrVoice === 'string' ? cloneInfo?.lang : idOrVoice.lang;
    this.#wantedId = id;
    this.#voice = this.#find(id, lang) ?? (typeof idOrVoice === 'string' ? this.#find(idOrVoice) ?? null : null);
    if (this.#voice && this.#fixedLang === null) this.#fixedLang = this.#voice.lang;
  }

  /** Forgets the chosen voice: the next text picks the first voice of its own language. */
  clearVoice(): void {
    this.#wantedId = null;
    this.#voice = null;
    this.#fixedLang = null;
  }

  setRate(rate: number): void {
    if (Number.isFinite(rate) && rate > 0) this.#rate = rate;
  }

  getVoiceId(): string {
    return this.#voice?.voiceURI ?? this.#wantedId ?? '';
  }

  getVoiceLang(): string {
    return this.#voice?.lang ?? '';
  }

  getGranularities(): TTSGranularity[] {
    return ['sentence'];
  }

  #rawVoiceCount(): number {
    try {
      return this.#synth?.getVoices()?.length ?? 0;
    } catch {
      return 0;
    }
  }

  /** Resolves once the platform lists any voice, or when the bounded wait runs out. */
  #platformListed(): Promise<void> {
    const synth = this.#synth;
    if (!synth || this.#rawVoiceCount()) return Promise.resolve();
    return new Promise<void>((resolve) => {
      const check = () => {
        if (this.#rawVoiceCount()) done();
      };
      const done = () => {
        clearTimeout(deadline);
        clearInterval(poll);
        synth.removeEventListener?.('voiceschanged', check);
        this.#refreshStore();
        resolve();
      };
      const deadline = setTimeout(done, VOICE_LIST_WAIT_MS);
      const poll = setInterval(check, VOICE_LIST_POLL_MS);
      synth.addEventListener?.('voiceschanged', check);
    });
  }

  async initDefaultVoice(ssml: string): Promise<boolean> {
    await this.#platformListed();
    const voices = await this.getAllVoices();
    if (this.#wantedId !== null) {
      const chosen = this.#find(this.#wantedId, this.#voice?.lang);
      if (chosen) {
        this.#voice = chosen;
        return false;
      }
      throw new Error(VOICE_GONE_MESSAGE);
    }
    if (!voices.length) throw new Error(NO_VOICE_MESSAGE);
    let lang = ssmlLanguage(ssml) ?? 'en';
    if (primaryLanguage(lang) === 'en' && HAN.test(parseMarkedText(ssml).plainText || ssml.replace(/<[^>]*>/g, ''))) lang = 'zh';
    // Only a voice of the text's language reads it; another one would read nonsense.
    const voice = voices.find((v) => primaryLanguage(v.lang) === primaryLanguage(lang));
    if (!voice) throw new Error(NO_VOICE_MESSAGE);
    this.#voice = voice;
    this.#wantedId = voice.voiceURI ?? voice.id;
    void appEventBus.dispatch(VOICE_EVENTS.initVoiceId, { voiceId: this.#wantedId, voice });
    return true;
  }

  async *speak(ssml: string, signal: AbortSignal, preload = false, text?: string): AsyncGenerator<TTSBoundaryEvent> {
    if (preload) return;
    this.#running?.abort();
    const own = new AbortController();
    this.#running = own;
    const synth = this.#synth;
    if (!synth || !this.#Utterance) {
      yield { code: 'error', message: 'Speech synthesis is not available' };
      return;
    }
    try {
      await this.initDefaultVoice(ssml);
    } catch (error) {
      yield { code: 'error', message: error instanceof Error ? error.message : String(error) };
      return;
    }
    if (signal.aborted || own.signal.aborted) {
      yield { code: 'error', message: 'Aborted' };
      return;
    }
    this.#options.onNativeVoice?.(true);
    const marked: MarkedText = text !== undefined ? { plainText: text, marks: [] } : parseMarkedText(ssml);
    if (!marked.plainText.trim()) {
      yield { code: 'end', message: 'Speech finished' };
      return;
    }

    const queue: TTSBoundaryEvent[] = [];
    let finished = false;
    let wake: (() => void) | null = null;
    const push = (event: TTSBoundaryEvent, last = false) => {
      if (finished) return;
      queue.push(event);
      if (last) finished = true;
      wake?.();
    };

    const platformVoice = () => this.#platform().find((p) => p.voice.voiceURI === this.#voice?.voiceURI)?.raw ?? null;
    const utterance = new this.#Utterance(marked.plainText);
    const apply = () => {
      utterance.rate = this.#rate;
      utterance.pitch = 1;
      const raw = platformVoice();
      if (raw) utterance.voice = raw;
    };
    apply();
    utterance.lang = this.#voice?.lang || ssmlLanguage(ssml) || '';
    let startedAt = 0;
    let boundaries = 0;
    utterance.onstart = () => {
      startedAt = this.#now();
    };
    utterance.onboundary = (e: SpeechSynthesisEvent) => {
      boundaries += 1;
      apply();
      const mark = markAt(marked.marks, e.charIndex);
      push({
        code: 'boundary',
        mark: mark?.name,
        message: `${e.name} ${e.charIndex}/${e.charLength ?? 0}`,
        charIndex: e.charIndex,
        charLength: e.charLength ?? 0,
        plainText: marked.plainText,
        boundaryType: e.name === 'sentence' ? 'sentence' : 'word',
      });
    };
    utterance.onend = () => {
      const silent = boundaries === 0 && marked.plainText.trim().length >= SILENT_MIN_CHARS && this.#now() - startedAt < SILENT_MAX_MS;
      if (silent) console.warn('[WebSpeechClient] the utterance ended at once without a word; no audio output?');
      push(silent ? { code: 'error', message: PLATFORM_FAILURE_MESSAGE } : { code: 'end', message: 'Speech finished' }, true);
    };
    utterance.onerror = (e: SpeechSynthesisErrorEvent) => {
      if (e.error === 'interrupted' || e.error === 'canceled') push({ code: 'end', message: 'Speech finished' }, true);
      else push({ code: 'error', message: e.error || 'Speech synthesis failed' }, true);
    };

    const onAbort = () => {
      push({ code: 'error', message: 'Aborted' }, true);
      synth.cancel();
    };
    signal.addEventListener('abort', onAbort);
    own.signal.addEventListener('abort', onAbort);
    if (synth.speaking || synth.pending) synth.cancel();
    if (synth.paused) synth.resume();
    const timer = setTimeout(() => {
      if (signal.aborted || own.signal.aborted) return;
      startedAt = this.#now();
      synth.speak(utterance);
    }, START_DELAY_MS);

    try {
      for (;;) {
        while (queue.length) {
          const event = queue.shift()!;
          yield event;
          if (event.code !== 'boundary') return;
        }
        if (finished) return;
        await new Promise<void>((resolve) => (wake = resolve));
        wake = null;
      }
    } finally {
      clearTimeout(timer);
      signal.removeEventListener('abort', onAbort);
      own.signal.removeEventListener('abort', onAbort);
      if (this.#running === own) this.#running = null;
    }
  }

  async pause(): Promise<boolean> {
    if (!this.#synth) return false;
    this.#synth.pause();
    return true;
  }

  async resume(): Promise<boolean> {
    if (!this.#synth) return false;
    if (!this.#synth.paused) throw new Error('Speech synthesis is not paused');
    this.#synth.resume();
    return true;
  }

  async stop(): Promise<void> {
    this.#running?.abort();
    this.#running = null;
    this.#synth?.cancel();
  }

  /** Speaks a voice's greeting as its sample, 100 ms after cancelling other speech. */
  speakSample(voice: TTSVoice, onEnd: () => void): () => void {
    const synth = this.#synth;
    if (!synth || !this.#Utterance) {
      onEnd();
      return () => {};
    }
    synth.cancel();
    const utterance = new this.#Utterance(voice.hIntText || voice.name);
    const raw = this.#platform().find((p) => p.voice.voiceURI === (voice.voiceURI ?? voice.id))?.raw;
    if (raw) utterance.voice = raw;
    utterance.lang = voice.lang;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      onEnd();
    };
    utterance.onend = finish;
    utterance.onerror = finish;
    const timer = setTimeout(() => synth.speak(utterance), START_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (!done) synth.cancel();
      finish();
    };
  }
}
