// The service's PDF parsing: start, query and cancel a task for a window of
// pages, and the book's event stream that carries the results in stages
// ("base", "final", then "popo" continuations). The pages are canned: each
// holds three paragraphs saying which page they are on.
//   POST /__fake/pdf-parses/knobs {resultDelayMs?, windows?: {"6:8": "none" | "<code>"}}
//     "none": the task never produces anything; a code: the task fails with it.
//   GET  /__fake/pdf-parses/tasks  every task with its window and whether it was cancelled
import type { ServerResponse } from 'node:http';
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { corsHeaders, replyJson } from '../reply.ts';

export interface PdfParseKnobs {
  resultDelayMs: number;
  windows: Record<string, string>;
}

interface Task {
  taskId: string;
  bookId: string;
  requestId: string;
  startPage: number;
  endPage: number;
  cancelled: boolean;
  done: boolean;
  failure: string | null;
}

const defaults = (): PdfParseKnobs => ({ resultDelayMs: 200, windows: {} });
export const PARAGRAPHS_PER_PAGE = 3;

export const paragraphText = (page: number, n: number) => `Page ${page + 1} paragraph ${n + 1} tells of the quiet harbour and its boats.`;

/** A layout page with its paragraphs laid out in lines, and the markdown document's page. */
export function cannedPage(page: number) {
  const para_blocks = Array.from({ length: PARAGRAPHS_PER_PAGE }, (_, n) => {
    const top = 80 + n * 120;
    return { type: 'text', bbox: [60, top, 540, top + 48], index: n };
  });
  const markdown = { page_index: page, blocks: para_blocks.map((_, n) => ({ block_index: n, source_collection: 'content', markdown: paragraphText(page, n) })) };
  return { layout: { page_idx: page, page_size: [612, 792], para_blocks, preproc_blocks: [] }, markdown };
}

function result(task: Task, stage: 'base' | 'final') {
  const pages = [];
  for (let p = task.startPage; p <= task.endPage; p++) pages.push(cannedPage(p));
  return {
    task_id: task.taskId,
    stage,
    status: 'done',
    final: stage === 'final',
    page_range: { start_page: task.startPage, end_page: task.endPage },
    result: { data: { pdf_info: pages.map((p) => p.layout), pages: pages.map((p) => p.markdown) } },
  };
}

function popo(task: Task) {
  const blocks: unknown[] = [];
  const relations: unknown[] = [];
  for (let p = task.startPage; p < task.endPage; p++) {
    blocks.push({ id: `${p}-last`, page_idx: p, path: ['para_blocks', PARAGRAPHS_PER_PAGE - 1] }, { id: `${p + 1}-first`, page_idx: p + 1, path: ['para_blocks', 0] });
    relations.push({ type: 'continuation', from: `${p}-last`, to: `${p + 1}-first` });
  }
  return { task_id: task.taskId, stage: 'popo', status: 'done', format: 'mineru-popo-relations', blocks, relations };
}

const parse = (body: string): Record<string, unknown> => {
  try {
    const value = JSON.parse(body || '{}');
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
};

export function registerPdfParseRoutes(routes: Map<string, RouteHandler>): void {
  let knobs = defaults();
  let tasks = new Map<string, Task>();
  let streams = new Map<string, Set<ServerResponse>>();
  let timers: ReturnType<typeof setTimeout>[] = [];
  let next = 0;

  const send = (bookId: string, data: unknown) => {
    for (const res of streams.get(bookId) ?? []) res.write(`event: message\ndata: ${JSON.stringify(data)}\n\n`);
  };

  const deliver = (task: Task) => {
    const plan = knobs.windows[`${task.startPage}:${task.endPage}`];
    if (plan === 'none') return;
    const at = (ms: number, fn: () => void) => timers.push(setTimeout(() => !task.cancelled && fn(), ms));
    if (plan) {
      task.failure = plan;
      at(knobs.resultDelayMs, () => send(task.bookId, { code: 0, data: { task_id: task.taskId, status: 'failed', error_code: plan, message: 'parse failed' } }));
      return;
    }
    at(knobs.resultDelayMs, () => send(task.bookId, { code: 0, data: result(task, 'base') }));
    at(knobs.resultDelayMs + 50, () => {
      task.done = true;
      send(task.bookId, { code: 0, data: result(task, 'final') });
    });
    at(knobs.resultDelayMs + 100, () => send(task.bookId, { code: 0, data: popo(task) }));
  };

  routes.set('POST /api/reading/pdf-parses', ({ req, res, body }) => {
    const b = parse(body);
    const range = (b.pageRange ?? {}) as { startPage?: unknown; endPage?: unknown };
    const startPage = Number(range.startPage);
    const endPage = Number(range.endPage);
    if (typeof b.bookId !== 'string' || !b.bookId || !Number.isInteger(startPage) || !Number.isInteger(endPage) || endPage < startPage || typeof b.requestId !== 'string') {
      return replyJson(req, res, 200, { code: 400, message: 'bad parse request' });
    }
    const task: Task = { taskId: `pdf-task-${++next}`, bookId: b.bookId, requestId: b.requestId, startPage, endPage, cancelled: false, done: false, failure: null };
    tasks.set(task.taskId, task);
    replyJson(req, res, 200, { code: 0, data: { task_id: task.taskId, status: 'running', page_range: { start_page: startPage, end_page: endPage } } });
    deliver(task);
  });

  routes.set('GET /api/reading/pdf-parses/events/:bookId', ({ req, res, params }: RouteContext) => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store', ...corsHeaders(req) });
    res.flushHeaders();
    res.write(': open\n\n');
    const set = streams.get(params.bookId!) ?? new Set();
    set.add(res);
    streams.set(params.bookId!, set);
    const heartbeat = setInterval(() => res.write(': heartbeat\n\n'), 15_000);
    return new Promise<void>((resolve) =>
      res.on('close', () => {
        clearInterval(heartbeat);
        set.delete(res);
        resolve();
      }),
    );
  });

  routes.set('GET /api/reading/pdf-parses/:taskId', ({ req, res, params }) => {
    const task = tasks.get(params.taskId!);
    if (!task) return replyJson(req, res, 200, { code: 220034, message: 'task not found' });
    if (task.failure) return replyJson(req, res, 200, { code: 0, data: { task_id: task.taskId, status: 'failed', error_code: task.failure } });
    replyJson(req, res, 200, { code: 0, data: task.done ? result(task, 'final') : { task_id: task.taskId, status: 'running' } });
  });

  routes.set('POST /api/reading/pdf-parses/:taskId/cancel', ({ req, res, params }) => {
    const task = tasks.get(params.taskId!);
    if (!task) return replyJson(req, res, 200, { code: 220034, message: 'task not found' });
    task.cancelled = true;
    replyJson(req, res, 200, { code: 0 });
  });

  routes.set('POST /__fake/pdf-parses/knobs', ({ req, res, body }) => {
    const b = parse(body);
    knobs = {
      resultDelayMs: typeof b.resultDelayMs === 'number' ? b.resultDelayMs : knobs.resultDelayMs,
      windows: b.windows && typeof b.windows === 'object' ? (b.windows as Record<string, string>) : knobs.windows,
    };
    replyJson(req, res, 200, { code: 0, data: knobs });
  });

  routes.set('GET /__fake/pdf-parses/tasks', ({ req, res }) => replyJson(req, res, 200, { code: 0, data: [...tasks.values()] }));

  onReset(routes, () => {
    knobs = defaults();
    for (const t of timers) clearTimeout(t);
    timers = [];
    tasks = new Map();
    for (const set of streams.values()) for (const res of set) res.end();
    streams = new Map();
    next = 0;
  });
}
