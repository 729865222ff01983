// Keeps PDF text flowing while a service voice reads: the next chunk is
// synthesised whenever fewer than eight paragraphs remain ahead of the voice.
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import type { PdfTextLocation } from '../audio/preload.ts';

export const PDF_BUFFER_PARAGRAPHS = 8;
export const PDF_RETRY_MS = 1000;

export interface PdfChunk {
  text: string;
  locations: readonly PdfTextLocation[];
  hasMore?: boolean;
  waitingForParse?: boolean;
}

export interface PdfBufferHost {
  fetchNextChunk(): Promise<PdfChunk | null>;
  /** Synthesises a batch into the cache; resolves once its first sentence is in, or it ended. */
  synthesize(text: string, batchId: string, locations: readonly PdfTextLocation[]): Promise<void>;
  newBatchId(): string;
  /** The book's final batch is known ("-1" when no batch came). */
  finalBatch(batchId: string): void;
  isFinalBatchKnown(): boolean;
  sleep?(ms: number): Promise<void>;
}

export class PdfTTSBufferController {
  private suspended = true;
  private loading = false;
  private fetching = false;
  private generation = 0;
  private lastBatchId = '';
  private resendLogged = false;

  constructor(private readonly host: PdfBufferHost) {}

  private sleep(ms: number): Promise<void> {
    return this.host.sleep?.(ms) ?? new Promise((resolve) => setTimeout(resolve, ms));
  }

  start(batchId: string): void {
    this.generation++;
    this.lastBatchId = batchId;
    this.suspended = false;
    this.loading = false;
    this.fetching = false;
  }

  suspend(): void {
    this.suspended = true;
  }

  resume(): void {
    this.suspended = false;
  }

  /** Drops any load in flight; the controller starts again with `start`. */
  invalidate(): void {
    this.generation++;
    this.suspended = true;
    this.loading = false;
    this.fetching = false;
  }

  stop(): void {
    this.invalidate();
  }

  currentBatchId(): string {
    return this.lastBatchId;
  }

  /** Fewer than eight paragraphs (or sentences, without paragraph keys) remain from the read cursor. */
  isLow(): boolean {
    const sentences = TTSSentenceCache.getSentenceArray();
    const ahead = sentences.slice(TTSSentenceCache.getReadIndex());
    if (ahead.some((s) => s.pdfParagraphKey)) return new Set(ahead.map((s) => s.pdfParagraphKey ?? `#${s.textOffset}`)).size < PDF_BUFFER_PARAGRAPHS;
    return ahead.length < PDF_BUFFER_PARAGRAPHS;
  }

  isWaitingForText(): boolean {
    if (this.fetching || this.loading) return true;
    return TTSSentenceCache.getSentenceArray().length <= TTSSentenceCache.getReadIndex() && !this.host.isFinalBatchKnown();
  }

  ensureBuffer(): void {
    if (this.suspended || this.loading || this.host.isFinalBatchKnown()) return;
    if (!this.isLow()) return;
    void this.loadNext();
  }

  /** Loads the next batch; answers whether one was synthesised. */
  async loadNext(): Promise<boolean> {
    if (this.loading || this.host.isFinalBatchKnown()) return false;
    const generation = this.generation;
    this.loading = true;
    try {
      for (;;) {
        this.fetching = true;
        let chunk: PdfChunk | null;
        try {
          chunk = await this.host.fetchNextChunk();
        } finally {
          this.fetching = false;
        }
        if (generation !== this.generation) return false;
        if (chunk?.text.trim()) {
          const batchId = this.host.newBatchId();
          this.lastBatchId = batchId;
          await this.sendUntilHeard(chunk, batchId, generation);
          return generation === this.generation;
        }
        if (chunk && (chunk.hasMore || chunk.waitingForParse)) {
          await this.sleep(PDF_RETRY_MS);
          if (generation !== this.generation || this.suspended) return false;
          continue;
        }
        this.host.finalBatch(this.lastBatchId || '-1');
        this.stop();
        return false;
      }
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  private async sendUntilHeard(chunk: PdfChunk, batchId: string, generation: number): Promise<void> {
    const heard = () => TTSSentenceCache.getSentenceArray().some((s) => s.batchId === batchId);
    await this.host.synthesize(chunk.text, batchId, chunk.locations);
    while (!heard() && generation === this.generation) {
      if (!this.resendLogged) {
        this.resendLogged = true;
        console.warn('[PDF reading][stall] preloading gave no audio, sending the batch again');
      }
      await this.sleep(PDF_RETRY_MS);
      if (heard() || generation !== this.generation) return;
      await this.host.synthesize(chunk.text, batchId, chunk.locations);
    }
  }
}
