// Parse windows: the service parses a PDF three pages at a time, and each
// window keeps its state, its task and one request id across retries.

export interface PageWindow {
  startPage: number;
  endPage: number;
}

export type WindowState = 'pending' | 'normal' | 'error';

export const WINDOW_PAGES = 3;

/** The window holding `page` (0-based); the end is not clipped while the count is unknown. */
export function windowOfPage(page: number, pageCount?: number | null): PageWindow {
  const startPage = Math.floor(page / WINDOW_PAGES) * WINDOW_PAGES;
  const last = startPage + WINDOW_PAGES - 1;
  const endPage = pageCount && pageCount > 0 ? Math.min(last, pageCount - 1) : last;
  return { startPage, endPage };
}

export const windowKey = (w: PageWindow) => `${w.startPage}:${w.endPage}`;

export function windowPages(w: PageWindow): number[] {
  const pages: number[] = [];
  for (let p = w.startPage; p <= w.endPage; p++) pages.push(p);
  return pages;
}

export interface ParseTask {
  taskId: string;
  pageRange: PageWindow;
  startedAt: number;
  parsedPages: Set<number>;
  completed: boolean;
}

/** The bookkeeping of one book's windows; no I/O. */
export class ParseWindows {
  readonly states = new Map<string, WindowState>();
  readonly requested = new Set<string>();
  readonly completed = new Set<string>();
  /** Closed for good: never asked again. */
  readonly failed = new Set<string>();
  readonly querying = new Set<string>();
  readonly tasks = new Map<string, ParseTask>();
  private readonly taskOfWindow = new Map<string, string>();
  private readonly requestIds = new Map<string, string>();

  constructor(private readonly newId: () => string = () => crypto.randomUUID()) {}

  state(w: PageWindow): WindowState | undefined {
    return this.states.get(windowKey(w));
  }

  setState(w: PageWindow, state: WindowState): void {
    this.states.set(windowKey(w), state);
  }

  /** Whether nothing more is to be asked for the window. */
  isSettled(w: PageWindow): boolean {
    const key = windowKey(w);
    return this.requested.has(key) || this.completed.has(key) || this.failed.has(key);
  }

  requestIdOf(w: PageWindow): string {
    const key = windowKey(w);
    let id = this.requestIds.get(key);
    if (!id) {
      id = this.newId();
      this.requestIds.set(key, id);
    }
    return id;
  }

  taskOf(w: PageWindow): ParseTask | undefined {
    const id = this.taskOfWindow.get(windowKey(w));
    return id ? this.tasks.get(id) : undefined;
  }

  recordTask(taskId: string, w: PageWindow, now = Date.now()): ParseTask {
    const existing = this.tasks.get(taskId);
    if (existing) return existing;
    const task: ParseTask = { taskId, pageRange: { ...w }, startedAt: now, parsedPages: new Set(), completed: false };
    this.tasks.set(taskId, task);
    this.taskOfWindow.set(windowKey(w), taskId);
    return task;
  }

  /** Adds parsed pages; answers whether the window is now complete. */
  addParsedPages(task: ParseTask, pages: readonly number[]): boolean {
    for (const p of pages) if (p >= task.pageRange.startPage && p <= task.pageRange.endPage) task.parsedPages.add(p);
    if (!task.completed && windowPages(task.pageRange).every((p) => task.parsedPages.has(p))) {
      task.completed = true;
      this.completed.add(windowKey(task.pageRange));
      this.requested.delete(windowKey(task.pageRange));
    }
    return task.completed;
  }

  /** Closed for good: state "error" or "pending" as the failure says. */
  close(w: PageWindow, state: WindowState): void {
    const key = windowKey(w);
    this.failed.add(key);
    this.requested.delete(key);
    this.setState(w, state);
  }

  /** Forgets the task and the request id, so the window can be asked again. */
  forget(w: PageWindow): void {
    const key = windowKey(w);
    const id = this.taskOfWindow.get(key);
    if (id) this.tasks.delete(id);
    this.taskOfWindow.delete(key);
    this.requestIds.delete(key);
    this.requested.delete(key);
    this.setState(w, 'pending');
  }

  /** The event stream failed: every incomplete window that is not closed waits again. */
  streamFailed(): void {
    for (const key of this.states.keys()) {
      if (this.completed.has(key) || this.failed.has(key)) continue;
      const [startPage, endPage] = key.split(':').map(Number) as [number, number];
      this.setState({ startPage, endPage }, 'pending');
    }
  }

  /** Tasks that produced nothing and are neither complete nor closed. */
  idleTasks(): ParseTask[] {
    return [...this.tasks.values()].filter((t) => !t.completed && t.parsedPages.size === 0 && !this.failed.has(windowKey(t.pageRange)));
  }
}
