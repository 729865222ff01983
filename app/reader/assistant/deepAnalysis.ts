// One Deep Analysis build of a book: the book put on the account's shelf
// when the service lacks it, the wait for the service's converted file of an
// AZW3 or MOBI book, then the index built and polled until it is ready.
// Progress is simulated, in random steps that never pass 98.
import type { RagStatus } from './api.ts';

export const RAG_POLL_MS = 2000;
export const BOOK_FILE_POLL_MS = 2000;
export const PROGRESS_CAP = 98;
/** Upload progress moved this far makes one progress step. */
const UPLOAD_STEP_POINTS = 10;

export interface DeepBook {
  bookId?: string;
  hash: string;
  format?: string;
  sourceFileType?: string;
}

export interface DeepAnalysisDeps {
  /** Whether the account's shelf holds the book with its file; throws when the list is refused. */
  onRemoteShelf(book: DeepBook): Promise<boolean>;
  /** Creates the shelf entry and uploads and binds the file; answers the book with its id. */
  upload(book: DeepBook, onProgress: (percent: number) => void): Promise<DeepBook>;
  /** The service's details of the book; null when it answered none. */
  details(bookId: string): Promise<{ bookFile?: unknown } | null>;
  status(book: DeepBook): Promise<RagStatus>;
  build(bookId: string): Promise<void>;
  random?(): number;
}

export interface DeepAnalysisReport {
  progress(percent: number): void;
  status(status: RagStatus): void;
}

export type DeepOutcome = { kind: 'ready' } | { kind: 'failed'; status: 3 | 4; error?: unknown } | { kind: 'cancelled' };

/** AZW3 and MOBI books are read by the service only once it has converted them. */
export function waitsForConvertedFile(book: DeepBook): boolean {
  const type = String(book.sourceFileType || book.format || '').toLowerCase();
  return type === 'azw3' || type === 'mobi';
}

class Cancelled extends Error {}

export class DeepAnalysisRun {
  #progress = 0;
  #cancelled = false;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #wake: (() => void) | null = null;

  constructor(
    private readonly book: DeepBook,
    private readonly deps: DeepAnalysisDeps,
    private readonly report: DeepAnalysisReport,
  ) {}

  get cancelled(): boolean {
    return this.#cancelled;
  }

  /** Stops the run: a pending wait ends at once and nothing more is asked. */
  cancel(): void {
    this.#cancelled = true;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#wake?.();
    this.#wake = null;
  }

  async run(): Promise<DeepOutcome> {
    try {
      const book = await this.#onShelf(this.book);
      if (waitsForConvertedFile(book)) await this.#waitForBookFile(String(book.bookId ?? ''));
      return await this.#buildIndex(book);
    } catch (error) {
      if (error instanceof Cancelled || this.#cancelled) return { kind: 'cancelled' };
      return { kind: 'failed', status: 3, error };
    }
  }

  #check(): void {
    if (this.#cancelled) throw new Cancelled();
  }

  #advance(): void {
    const step = 1 + Math.floor((this.deps.random ?? Math.random)() * 8);
    this.#progress = Math.min(PROGRESS_CAP, this.#progress + step);
    this.report.progress(this.#progress);
  }

  #sleep(ms: number): Promise<void> {
    this.#check();
    return new Promise<void>((resolve) => {
      this.#wake = resolve;
      this.#timer = setTimeout(() => {
        this.#wake = null;
        resolve();
      }, ms);
    }).then(() => this.#check());
  }

  async #onShelf(book: DeepBook): Promise<DeepBook> {
    const held = await this.deps.onRemoteShelf(book);
    this.#check();
    if (held) return book;
    let stepped = 0;
    const uploaded = await this.deps.upload(book, (percent) => {
      if (this.#cancelled || percent - stepped < UPLOAD_STEP_POINTS) return;
      stepped = percent;
      this.#advance();
    });
    this.#check();
    if (!uploaded.bookId) throw new Error('Book id is required before binding');
    this.#advance();
    return uploaded;
  }

  async #waitForBookFile(bookId: string): Promise<void> {
    for (;;) {
      const details = await this.deps.details(bookId);
      this.#check();
      if (!details) throw new Error('The service has no details of the book');
      if (details.bookFile) return;
      this.#advance();
      await this.#sleep(BOOK_FILE_POLL_MS);
    }
  }

  async #buildIndex(book: DeepBook): Promise<DeepOutcome> {
    let status = await this.deps.status(book);
    this.#check();
    if (status === 2) return { kind: 'ready' };
    if (status === 4) return { kind: 'failed', status: 4 };
    if (status === 0 || status === 3) {
      await this.deps.build(String(book.bookId ?? ''));
      this.#check();
    }
    for (;;) {
      this.report.status(1);
      this.#advance();
      await this.#sleep(RAG_POLL_MS);
      status = await this.deps.status(book);
      this.#check();
      if (status === 2) return { kind: 'ready' };
      if (status !== 1) return { kind: 'failed', status: status === 4 ? 4 : 3 };
    }
  }
}
