// One book's parse session: asks the service for the window of a page,
// follows the results on the book's event stream, hands parsed pages and
// continuations to the engine, and cancels idle tasks when the book closes.
import type { ParseApi, ParseStream } from './api.ts';
import { failureAction } from './codes.ts';
import { continuationsOf, errorOf, isErrorResult, layoutPagesOf, pageRangeOf, parsedPagesOf, stageOf, taskIdOf } from './results.ts';
import { ParseWindows, windowKey, windowOfPage, type PageWindow, type ParseTask, type WindowState } from './windows.ts';

export const STREAM_CONNECT_TIMEOUT_MS = 15_000;
export const MARKDOWN_CACHE_UPDATED = 'pdf-tts-markdown-cache-updated';
const EARLY_LIMIT = 64;
const TAG = '[PDF reading]';

export interface ParseEngine {
  readonly sections: { length: number };
  setPdfParagraphPages(pages: unknown): void;
  setPdfParagraphContinuations(list: unknown): void;
  hasPdfParagraphPage(page: number): boolean;
}

export interface ParseSessionOptions {
  bookKey: string;
  /** The service's id of the book; empty while it has none. */
  bookId(): string;
  /** Whether the service holds the file (nothing is asked before). */
  fileOnService(): boolean;
  engine: ParseEngine;
  api: ParseApi;
  dispatch(name: string, detail: unknown): void;
  /** Any change a waiting indicator may care about. */
  onChange?(): void;
  newId?(): string;
  connectTimeoutMs?: number;
}

export class ParseError extends Error {
  constructor(readonly code: string, message = code) {
    super(message);
    this.name = 'ParseError';
  }
}

type StreamState = 'closed' | 'opening' | 'open' | 'failed';

export class PdfParseSession {
  readonly windows: ParseWindows;
  private stream: ParseStream | null = null;
  private streamState: StreamState = 'closed';
  private streamOpening: Promise<boolean> | null = null;
  private readonly early = new Map<string, unknown[]>();
  private readonly queries = new Set<string>();
  private ended = false;

  constructor(private readonly options: ParseSessionOptions) {
    this.windows = new ParseWindows(options.newId);
  }

  get pageCount(): number {
    return this.options.engine.sections.length;
  }

  get closed(): boolean {
    return this.ended;
  }

  windowStateOfPage(page: number): WindowState | undefined {
    return this.windows.state(windowOfPage(page, this.pageCount));
  }

  /** The window that a page belongs to has been asked for (or is done with). */
  isPageWindowSettled(page: number): boolean {
    return this.windows.isSettled(windowOfPage(page, this.pageCount));
  }

  async requestPage(page: number): Promise<void> {
    if (this.ended || !this.options.fileOnService()) return;
    if (!Number.isInteger(page) || page < 0 || page >= this.pageCount) return;
    const window = windowOfPage(page, this.pageCount);
    if (this.windows.isSettled(window)) return;
    const known = this.windows.taskOf(window);
    if (known) return this.query(known);
    await this.start(window);
  }

  private changed(): void {
    this.options.onChange?.();
  }

  private async query(task: ParseTask): Promise<void> {
    if (this.queries.size > 0 || task.completed) return;
    const key = windowKey(task.pageRange);
    this.queries.add(key);
    this.windows.querying.add(key);
    this.windows.requested.add(key);
    // Results still to come arrive on the stream, which may have failed.
    void this.ensureStream();
    try {
      const answer = await this.options.api.query(task.taskId, task.pageRange);
      this.apply(task, answer);
    } catch (error) {
      this.applyFailure(task.pageRange, error);
    } finally {
      this.queries.delete(key);
      this.windows.querying.delete(key);
    }
  }

  private async start(window: PageWindow): Promise<void> {
    const key = windowKey(window);
    this.windows.requested.add(key);
    this.windows.setState(window, 'pending');
    this.changed();
    const streamOk = await this.ensureStream();
    if (this.ended) {
      this.windows.requested.delete(key);
      return;
    }
    let answer: unknown;
    try {
      answer = await this.options.api.start(this.options.bookId(), window, this.windows.requestIdOf(window));
    } catch (error) {
      this.applyFailure(window, error);
      return;
    }
    const taskId = taskIdOf(answer) || idOfAnswer(answer);
    if (!taskId) {
      this.windows.requested.delete(key);
      console.error(TAG, 'PDF_PARSE_TASK_ID_MISSING', window);
      return;
    }
    const task = this.windows.recordTask(taskId, window);
    this.windows.setState(window, this.streamState === 'open' && streamOk ? 'normal' : 'pending');
    this.apply(task, answer);
    const waiting = this.early.get(taskId) ?? [];
    this.early.delete(taskId);
    for (const result of waiting) this.apply(task, result);
    if (this.ended && task.parsedPages.size === 0) void this.cancel(task, false);
    this.changed();
  }

  private ensureStream(): Promise<boolean> {
    if (this.streamState === 'open') return Promise.resolve(true);
    if (this.streamOpening) return this.streamOpening;
    const bookId = this.options.bookId();
    this.streamState = 'opening';
    this.streamOpening = new Promise<boolean>((resolve) => {
      let settled = false;
      const settle = (ok: boolean) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        this.streamOpening = null;
        resolve(ok);
      };
      const timer = setTimeout(() => {
        console.error(TAG, 'PDF_PARSE_SSE_CONNECT_FAILED');
        this.stream?.close();
        this.stream = null;
        this.streamState = 'failed';
        this.windows.streamFailed();
        this.changed();
        settle(false);
      }, this.options.connectTimeoutMs ?? STREAM_CONNECT_TIMEOUT_MS);
      try {
        this.stream = this.options.api.openEvents(bookId, {
          onOpen: () => {
            this.streamState = 'open';
            settle(true);
          },
          onEvent: (data) => this.onEvent(data),
          onError: (cause) => {
            console.error(TAG, 'event stream failed', cause);
            this.stream = null;
            this.streamState = 'failed';
            this.windows.streamFailed();
            // Incomplete windows are asked again through their tasks.
            for (const task of this.windows.tasks.values()) if (!task.completed) this.windows.requested.delete(windowKey(task.pageRange));
            this.changed();
            settle(false);
          },
        });
      } catch (error) {
        console.error(TAG, 'PDF_PARSE_SSE_CONNECT_FAILED', error);
        this.streamState = 'failed';
        settle(false);
      }
    });
    return this.streamOpening;
  }

  private onEvent(data: unknown): void {
    if (this.ended || data === undefined) return;
    const taskId = taskIdOf(data);
    if (!taskId) return;
    const task = this.windows.tasks.get(taskId);
    if (task) {
      this.apply(task, data);
      this.changed();
      return;
    }
    // A result may come before the start answer that names its task.
    const list = this.early.get(taskId) ?? [];
    if (list.length >= EARLY_LIMIT || (!list.length && this.early.size >= EARLY_LIMIT)) return;
    list.push(data);
    this.early.set(taskId, list);
  }

  private apply(task: ParseTask, result: unknown): void {
    const failure = errorOf(result);
    if (isErrorResult(failure)) {
      this.fail(task.pageRange, failure.code, failure.status, failure.message);
      return;
    }
    const continuations = continuationsOf(result);
    if (continuations.length) {
      this.options.engine.setPdfParagraphContinuations(continuations);
      return;
    }
    const range = pageRangeOf(result);
    if (range && windowKey(range) !== windowKey(task.pageRange) && (range.startPage > task.pageRange.endPage || range.endPage < task.pageRange.startPage)) return;
    const pages = layoutPagesOf(result);
    // A bare task answer is no result; only results move the window on.
    if (!stageOf(result) && !pages.length) return;
    if (this.windows.state(task.pageRange) !== 'error') this.windows.setState(task.pageRange, 'normal');
    const parsed = new Set(parsedPagesOf(result, pages));
    if (!parsed.size) return;
    this.options.engine.setPdfParagraphPages(pages.filter((p) => parsed.has(p.page_idx as number)));
    this.windows.addParsedPages(task, [...parsed]);
    this.options.dispatch(MARKDOWN_CACHE_UPDATED, { bookKey: this.options.bookKey });
  }

  private applyFailure(window: PageWindow, error: unknown): void {
    // The service's answer is a plain envelope; thrown errors are the transport's.
    const failure = error instanceof Error ? null : errorOf(error);
    if (failure && isErrorResult(failure)) this.fail(window, failure.code, failure.status, failure.message);
    else {
      // A transport failure: the window may be asked again later.
      console.error(TAG, 'parse request failed', window, error);
      this.windows.requested.delete(windowKey(window));
      this.windows.setState(window, 'pending');
    }
    this.changed();
  }

  private fail(window: PageWindow, code: string, status: string, message: string): void {
    console.error(TAG, 'parse failed', { code, status, message, window });
    const action = failureAction({ code, status });
    if (action === 'error') this.windows.close(window, 'error');
    else if (action === 'closed') this.windows.close(window, 'pending');
    else if (action === 'again') this.windows.forget(window);
    else this.windows.setState(window, 'error');
  }

  private async cancel(task: ParseTask, keepAlive: boolean): Promise<void> {
    try {
      await this.options.api.cancel(task.taskId, keepAlive);
    } catch (error) {
      console.error(TAG, 'cancel failed', task.taskId, error);
    }
  }

  /** Leaving the book: the stream closes and tasks that produced nothing are cancelled. */
  close(unloading = false): void {
    if (this.ended) return;
    this.ended = true;
    this.stream?.close();
    this.stream = null;
    this.streamState = 'closed';
    for (const task of this.windows.idleTasks()) void this.cancel(task, unloading);
  }
}

function idOfAnswer(answer: unknown): string {
  const data = (answer as { data?: { id?: unknown } } | null)?.data;
  const id = data && typeof data === 'object' ? data.id : undefined;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : '';
}
