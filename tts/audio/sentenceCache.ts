// The synthesised sentences of the reading session, in reading order, with
// the read cursor and where the voice is reading. One per page: every
// player, the controller and PDF listening share it.
import { voiceListGeneration } from '../voices/catalogueApi.ts';
import type { VoiceTiming } from './streamSource.ts';

export interface SynthesizedSentence {
  voiceData: string;
  voiceTime: VoiceTiming[];
  isLastSentence: boolean;
  /** Index within its batch; 0 begins a batch. */
  textSeq: number;
  /** As displayed: the spoken text with the skipped parts put back. */
  text: string;
  spokenText: string;
  batchId: string;
  sectionIndex: number;
  /** PDF: character offset in the page text. */
  textOffset?: number;
  pdfIsHeading?: boolean;
  pdfParagraphKey?: string;
}

const VOICE_LIST_TTL_MS = 120_000;

// Statics of one class: the storage form is free so long as there is one per page.
export class TTSSentenceCache {
  static readonly MAX_BATCHES_IN_MEMORY = 3;
  private static sentenceArray: SynthesizedSentence[] = [];
  private static droppedSentenceCount = 0;
  private static currentReadIndex = 0;
  private static readingSection: number | null = null;
  private static userBrowsing = false;
  private static selfNavigateUntil = 0;
  private static voiceList: { value: unknown; at: number; generation: number } | null = null;

  static clearSentenceArray(): void {
    this.resetSentences();
    this.readingSection = null;
    this.userBrowsing = false;
    this.selfNavigateUntil = 0;
  }

  /** Empties the sentences and the cursor, keeping where the voice is reading. */
  static resetSentences(): void {
    this.sentenceArray = [];
    this.droppedSentenceCount = 0;
    this.currentReadIndex = 0;
  }

  static appendSentence(sentence: SynthesizedSentence): void {
    this.sentenceArray.push(sentence);
  }

  static getSentenceArray(): readonly SynthesizedSentence[] {
    return this.sentenceArray;
  }

  static getReadIndex(): number {
    return this.currentReadIndex;
  }

  /** The absolute number of the first sentence still kept. */
  static getReadWindowStartIndex(): number {
    return this.droppedSentenceCount;
  }

  static getCurrentSentence(): SynthesizedSentence | undefined {
    const count = this.sentenceArray.length;
    if (this.currentReadIndex > count) this.currentReadIndex = Math.max(0, count - 1);
    if (this.currentReadIndex < 0) this.currentReadIndex = 0;
    return this.sentenceArray[this.currentReadIndex];
  }

  static getCurrentSentenceText(): string | undefined {
    return this.getCurrentSentence()?.text;
  }

  static moveReadCursorBackward(): boolean {
    if (this.currentReadIndex <= 0) return false;
    this.currentReadIndex -= 1;
    this.followWhileBrowsing();
    return true;
  }

  static moveReadCursorForward(): boolean {
    if (this.currentReadIndex >= this.sentenceArray.length - 1) return false;
    this.currentReadIndex += 1;
    this.followWhileBrowsing();
    return true;
  }

  /** May point one past the end: waiting for the next sentence. */
  static moveReadCursorForwardPending(): boolean {
    if (this.currentReadIndex >= this.sentenceArray.length) return false;
    this.currentReadIndex += 1;
    this.followWhileBrowsing();
    return true;
  }

  static advanceReadCursor(): void {
    this.currentReadIndex += 1;
    this.followWhileBrowsing();
    this.trim();
  }

  static setReadingSection(index: number): void {
    this.readingSection = index;
  }

  static getReadingSection(): number | null {
    return this.readingSection;
  }

  static clearReadingSection(): void {
    this.readingSection = null;
  }

  static setUserBrowsing(browsing: boolean): void {
    this.userBrowsing = browsing;
  }

  static getUserBrowsing(): boolean {
    return this.userBrowsing;
  }

  static clearUserBrowsing(): void {
    this.userBrowsing = false;
  }

  static markTTSSelfNavigate(ms = 800): void {
    this.selfNavigateUntil = Date.now() + ms;
  }

  static isTTSSelfNavigating(): boolean {
    return Date.now() < this.selfNavigateUntil;
  }

  static getCachedVoiceList<T>(): T | undefined {
    const cached = this.voiceList;
    return cached && cached.generation === voiceListGeneration() && Date.now() - cached.at < VOICE_LIST_TTL_MS ? (cached.value as T) : undefined;
  }

  static setCachedVoiceList(value: unknown): void {
    this.voiceList = value === undefined ? null : { value, at: Date.now(), generation: voiceListGeneration() };
  }

  // While the user browses elsewhere the reading section follows the voice,
  // so the highlight knows which document the sentence is in.
  private static followWhileBrowsing(): void {
    if (!this.userBrowsing) return;
    const section = this.sentenceArray[this.currentReadIndex]?.sectionIndex;
    if (section !== undefined && section !== this.readingSection) this.readingSection = section;
  }

  // Bounded memory: when the cursor enters a new batch, batches read long
  // ago go (PDF keeps the current and previous batch, others the last three).
  private static trim(): void {
    const current = this.sentenceArray[this.currentReadIndex];
    if (!current || current.textSeq !== 0) return;
    const starts: number[] = [];
    for (let i = 0; i <= this.currentReadIndex; i++) if (this.sentenceArray[i]!.textSeq === 0) starts.push(i);
    const keep = current.textOffset !== undefined ? 2 : this.MAX_BATCHES_IN_MEMORY;
    if (starts.length <= keep) return;
    const drop = starts[starts.length - keep]!;
    this.sentenceArray.splice(0, drop);
    this.droppedSentenceCount += drop;
    this.currentReadIndex -= drop;
  }
}
