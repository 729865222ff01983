// Reads a book page by page with the system voices over the engine's walker:
// each piece of the shown text is spoken, its words highlighted, and at the
// end of the shown text the view turns a page and reading goes on.
import { Overlayer } from '@/reader-engine/overlayer';
import type { TTS } from '@/reader-engine/tts';
import type { View } from '@/reader-engine/view';
import type { CloneInfo, TTSBoundaryEvent } from '../clientTypes.ts';
import { getActiveSkipRules } from '../text/rules.ts';
import type { TTSVoice } from '../voices/types.ts';
import type { WebSpeechClient } from './WebSpeechClient.ts';

export type NativeTTSState = 'stopped' | 'playing' | 'paused' | 'backward-paused' | 'forward-paused' | 'setrate-paused' | 'setvoice-paused';

const SENTENCE_LAYER = 'tts-highlight';
const WORD_LAYER = 'wordHighlight';
const SENTENCE_COLOR = 'rgba(107,121,251,0.2)';
/** Pieces in a row without text before reading gives up (blank pages, image sections). */
const MAX_EMPTY_PIECES = 10;
const SCROLL_MARGIN_PX = 200;

interface ScrollingRenderer {
  scrolled?: boolean;
  start?: number;
  end?: number;
  viewSize?: number;
  scrollToAnchor?(range: Range, select?: boolean): unknown;
  getContents(): { overlayer?: Pick<Overlayer, 'add' | 'remove'> | null }[];
}

export class NativeTTSController extends EventTarget {
  state: NativeTTSState = 'stopped';
  /** Called when reading ends or fails. */
  onFinish: (() => void) | null = null;
  #onSSML: ((ssml: string) => void) | null = null;
  #onBoundary: ((event: TTSBoundaryEvent) => void) | null = null;
  #configs: Record<string, unknown> = {};
  #emptyPieces = 0;
  #speaking: AbortController | null = null;
  #undoWord: (() => void) | null = null;
  #navigated = false;

  constructor(
    readonly view: View,
    readonly client: WebSpeechClient,
  ) {
    super();
  }

  get #tts(): TTS | null {
    return (this.view as unknown as { tts: TTS | null }).tts ?? null;
  }

  get #renderer(): ScrollingRenderer | null {
    return (this.view as unknown as { renderer: ScrollingRenderer | null }).renderer ?? null;
  }

  setOnSpeakSSMLChange(fn: (ssml: string) => void): void {
    this.#onSSML = fn;
  }

  setOnSpeakBoundary(fn: (event: TTSBoundaryEvent) => void): void {
    this.#onBoundary = fn;
  }

  #dispatch(type: string, detail?: unknown): void {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  #highlight = (range: Range): void => {
    const overlayer = this.#renderer?.getContents()[0]?.overlayer;
    overlayer?.remove(SENTENCE_LAYER);
    overlayer?.remove(WORD_LAYER);
    overlayer?.add(SENTENCE_LAYER, range, Overlayer.highlight, { color: SENTENCE_COLOR });
    const renderer = this.#renderer;
    if (!renderer || renderer.start === undefined || renderer.end === undefined) return;
    const rect = range.getBoundingClientRect();
    const rtl = (this.view as unknown as { book?: { dir?: string } }).book?.dir === 'rtl';
    const position = renderer.scrolled ? rect.top : rtl ? (renderer.viewSize ?? 0) - rect.right : rect.left;
    if (position < renderer.start || position + SCROLL_MARGIN_PX > renderer.end) void renderer.scrollToAnchor?.(range, false);
  };

  async initViewTTS(): Promise<void> {
    const cjk = !!(this.view as unknown as { language?: { isCJK?: boolean } }).language?.isCJK;
    const granularities = this.client.getGranularities();
    const granularity = cjk ? 'sentence' : granularities.includes('word') ? 'word' : (granularities[0] ?? 'sentence');
    this.view.initTTS(granularity, this.#highlight, { ssmlRules: getActiveSkipRules(this.#configs) });
  }

  updateViewTTSConfigs(configs: Record<string, unknown>): void {
    this.#configs = { ...configs };
    this.view.updateTTSConfigs({ ssmlRules: getActiveSkipRules(this.#configs) });
  }

  async speak(ssml: string | null | undefined, keepState = false): Promise<void> {
    try {
      this.#speaking?.abort();
      if (!keepState) this.state = 'playing';
      this.#dispatch('tts-preload', true);
      this.#dispatch('tts-preload', false);
      if (!ssml) {
        if (this.state === 'playing' && this.#emptyPieces < MAX_EMPTY_PIECES) {
          this.#emptyPieces += 1;
          await this.view.next();
          await this.initViewTTS();
          this.#navigated = true;
          await this.forward();
        } else {
          this.#emptyPieces = 0;
          this.onFinish?.();
        }
        return;
      }
      this.#onSSML?.(ssml);
      this.#emptyPieces = 0;
      const abort = new AbortController();
      this.#speaking = abort;
      let goOn = false;
      for await (const event of this.client.speak(ssml, abort.signal)) {
        if (abort.signal.aborted) break;
        if (event.code === 'boundary') {
          if (this.state !== 'playing') continue;
          this.#onBoundary?.(event);
          if (event.mark) {
            this.setMark(event.mark);
            this.setHighlightWords(event.mark, {
              charIndex: event.charIndex,
              charLength: event.charLength,
              plainText: event.plainText,
              currentChar: event.currentChar,
            });
          }
        } else if (event.code === 'end') {
          goOn = this.state === 'playing';
          break;
        } else {
          if (event.message !== 'Aborted') {
            console.error('[NativeTTSController] speech failed:', event.message);
            this.#dispatch('tts-error', { message: event.message });
            if (this.state === 'playing') {
              this.state = 'stopped';
              this.onFinish?.();
            }
          }
          break;
        }
      }
      // The next piece runs on its own, so a long book does not pile up waiting calls.
      if (goOn && !abort.signal.aborted) void this.forward();
    } catch (error) {
      console.error('[NativeTTSController] speak failed:', error);
      this.state = 'stopped';
      this.#dispatch('tts-error', { message: error instanceof Error ? error.message : String(error) });
    }
  }

  async play(): Promise<void> {
    if (this.state === 'playing') await this.pause();
    else await this.start();
  }

  async start(): Promise<void> {
    if (this.state === 'paused') return this.resume();
    await this.initViewTTS();
    const tts = this.#tts;
    if (!tts) return this.speak(null);
    const resumeAfterMove = this.#navigated || this.state.endsWith('-paused');
    this.#navigated = false;
    const ssml = resumeAfterMove ? tts.resume() : tts.start();
    await this.speak(ssml);
  }

  async pause(): Promise<void> {
    this.state = 'paused';
    try {
      await this.client.pause();
    } catch (error) {
      console.error('[NativeTTSController] pause failed:', error);
      this.state = 'stopped';
    }
  }

  async resume(): Promise<void> {
    this.state = 'playing';
    try {
      await this.client.resume();
    } catch {
      // The platform was not paused (the piece ended or was cancelled): say the piece again.
      await this.speak(this.#tts?.resume());
    }
  }

  async stop(): Promise<void> {
    this.#speaking?.abort();
    this.#speaking = null;
    this.state = 'stopped';
    try {
      await this.client.stop();
    } catch (error) {
      console.error('[NativeTTSController] stop failed:', error);
    }
  }

  async forward(): Promise<void> {
    const playing = this.state === 'playing';
    this.#speaking?.abort();
    await this.client.stop();
    if (playing) {
      await this.speak(this.#tts?.next(), true);
    } else {
      this.state = 'forward-paused';
      this.#tts?.next();
    }
  }

  async #sentence(forward: boolean): Promise<string | undefined> {
    const playing = this.state === 'playing';
    this.#speaking?.abort();
    await this.client.stop();
    let ssml = forward ? this.#tts?.nextSentence() : this.#tts?.prevSentence();
    if (!ssml) {
      await (forward ? this.view.next() : this.view.prev());
      await this.initViewTTS();
      ssml = forward ? this.#tts?.start() : this.#tts?.prevSentence(true);
    }
    if (playing) {
      this.state = 'playing';
      void this.speak(ssml, true);
    } else this.state = forward ? 'forward-paused' : 'backward-paused';
    return ssml ?? undefined;
  }

  backwardSentence(): Promise<string | undefined> {
    return this.#sentence(false);
  }

  forwardSentence(): Promise<string | undefined> {
    return this.#sentence(true);
  }

  async setRate(rate: number): Promise<void> {
    this.state = 'setrate-paused';
    this.client.setRate(rate);
  }

  async setVoice(id: string, cloneInfo?: CloneInfo): Promise<void> {
    this.state = 'setvoice-paused';
    this.client.setVoice(id, cloneInfo);
  }

  /** No chosen voice: the next text picks the first voice of its own language. */
  async clearVoice(): Promise<void> {
    this.state = 'setvoice-paused';
    this.client.clearVoice();
  }

  getVoices(lang: string): Promise<TTSVoice[]> {
    return this.client.getVoices(lang);
  }

  getVoiceId(): string {
    return this.client.getVoiceId();
  }

  getVoiceLang(): string {
    return this.client.getVoiceLang();
  }

  setMark(mark: string): void {
    this.#tts?.setMark(mark);
  }

  setHighlightWords(mark: string, boundary: Pick<TTSBoundaryEvent, 'charIndex' | 'charLength' | 'plainText' | 'currentChar'>): void {
    this.#undoWord?.();
    this.#undoWord = this.#tts?.setHighlightWords(mark, boundary) ?? null;
  }

  initDefaultVoice(ssml: string): Promise<boolean> {
    return this.client.initDefaultVoice(ssml);
  }

  async kill(): Promise<void> {
    await this.stop();
    this.#undoWord?.();
    this.#undoWord = null;
    const overlayer = this.#renderer?.getContents()[0]?.overlayer;
    overlayer?.remove(SENTENCE_LAYER);
    overlayer?.remove(WORD_LAYER);
  }
}
