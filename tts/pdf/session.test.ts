import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ParseApi, StreamHandlers } from './api.ts';
import { MARKDOWN_CACHE_UPDATED, PdfParseSession } from './session.ts';
import type { PageWindow } from './windows.ts';

const layoutResult = (taskId: string, pages: number[], stage = 'base') => ({
  code: 0,
  data: { task_id: taskId, stage, status: 'done', result: { data: { pdf_info: pages.map((p) => ({ page_idx: p, para_blocks: [{ type: 'text', markdown: `page ${p}` }] })) } } },
});

function setup(options: { pageCount?: number; openStream?: boolean; startAnswers?: unknown[] } = {}) {
  const starts: { window: PageWindow; requestId: string }[] = [];
  const queries: string[] = [];
  const cancels: { taskId: string; keepAlive: boolean }[] = [];
  let handlers: StreamHandlers | null = null;
  let streamClosed = false;
  const answers = [...(options.startAnswers ?? [])];
  let nextTask = 0;
  const api: ParseApi = {
    start: async (_bookId, window, requestId) => {
      starts.push({ window, requestId });
      const answer = answers.shift();
      if (answer instanceof Error || (answer && typeof answer === 'object' && 'reject' in answer)) throw (answer as { reject: unknown }).reject ?? answer;
      return answer ?? { code: 0, data: { task_id: `t${++nextTask}` } };
    },
    query: async (taskId) => {
      queries.push(taskId);
      return { code: 0, data: { task_id: taskId, status: 'running' } };
    },
    cancel: async (taskId, keepAlive) => void cancels.push({ taskId, keepAlive }),
    openEvents: (_bookId, h) => {
      handlers = h;
      if (options.openStream !== false) queueMicrotask(() => h.onOpen());
      return { close: () => void (streamClosed = true) };
    },
  };
  const pages: number[] = [];
  const continuations: unknown[] = [];
  const dispatched: string[] = [];
  let n = 0;
  const session = new PdfParseSession({
    bookKey: 'k',
    bookId: () => 'book-1',
    fileOnService: () => true,
    api,
    engine: {
      sections: { length: options.pageCount ?? 9 },
      setPdfParagraphPages: (list) => pages.push(...(list as { page_idx: number }[]).map((p) => p.page_idx)),
      setPdfParagraphContinuations: (list) => continuations.push(...(list as unknown[])),
      hasPdfParagraphPage: (p) => pages.includes(p),
    },
    dispatch: (name) => dispatched.push(name),
    newId: () => `req-${++n}`,
  });
  return { session, starts, queries, cancels, pages, continuations, dispatched, stream: () => handlers!, streamClosed: () => streamClosed };
}

afterEach(() => vi.useRealTimers());

describe('the parse session', () => {
  it('asks for window 6–8 once for page 7 of 9, and not again for its other pages', async () => {
    const t = setup();
    await t.session.requestPage(7);
    await Promise.all([t.session.requestPage(8), t.session.requestPage(6), t.session.requestPage(7)]);
    expect(t.starts).toEqual([{ window: { startPage: 6, endPage: 8 }, requestId: 'req-1' }]);
    expect(t.session.windowStateOfPage(7)).toBe('normal');
    await t.session.requestPage(9);
    await t.session.requestPage(-1);
    expect(t.starts).toHaveLength(1);
  });

  it('hands parsed pages to the engine from the stream, completes the window, and applies popo continuations', async () => {
    const t = setup();
    await t.session.requestPage(0);
    t.stream().onEvent(layoutResult('t1', [0, 1]).data);
    expect(t.pages).toEqual([0, 1]);
    expect(t.dispatched).toEqual([MARKDOWN_CACHE_UPDATED]);
    t.stream().onEvent({ data: { task_id: 't1', stage: 'base', status: 'running', result: { data: { pdf_info: [{ page_idx: 2 }] } } } });
    expect(t.pages).toEqual([0, 1]);
    t.stream().onEvent(layoutResult('t1', [2], 'final'));
    expect(t.session.windows.completed.has('0:2')).toBe(true);
    t.stream().onEvent({ task_id: 't1', stage: 'popo', status: 'done', blocks: [{ id: 1, page_idx: 1, path: ['para_blocks', 0] }, { id: 2, page_idx: 2, path: ['para_blocks', 0] }], relations: [{ type: 'continuation', from: 1, to: 2 }] });
    expect(t.continuations).toHaveLength(1);
  });

  it('applies results that came on the stream before the start answer named their task', async () => {
    const t = setup();
    const pending = t.session.requestPage(3);
    await Promise.resolve();
    await Promise.resolve();
    t.stream().onEvent(layoutResult('t1', [3]));
    await pending;
    expect(t.pages).toEqual([3]);
  });

  it('asks again after 220036 with a new request id, never after 220040', async () => {
    const t = setup({ startAnswers: [{ reject: { code: 220036 } }, undefined] });
    await t.session.requestPage(7);
    expect(t.session.windowStateOfPage(7)).toBe('pending');
    await t.session.requestPage(7);
    expect(t.starts.map((s) => s.requestId)).toEqual(['req-1', 'req-2']);

    const u = setup({ startAnswers: [{ code: 0, data: { task_id: 'x' } }] });
    await u.session.requestPage(7);
    u.stream().onEvent({ data: { task_id: 'x', status: 'failed', error_code: 220040 } });
    expect(u.session.windowStateOfPage(7)).toBe('error');
    await u.session.requestPage(7);
    expect(u.starts).toHaveLength(1);
  });

  it('leaves a window askable again after a transport failure', async () => {
    const t = setup({ startAnswers: [new Error('Network Error')] });
    await t.session.requestPage(0);
    expect(t.session.windowStateOfPage(0)).toBe('pending');
    await t.session.requestPage(0);
    expect(t.starts).toHaveLength(2);
  });

  it('on close cancels only tasks that produced nothing, with keep-alive when the page unloads', async () => {
    const t = setup();
    await t.session.requestPage(0);
    await t.session.requestPage(3);
    await t.session.requestPage(6);
    t.stream().onEvent(layoutResult('t2', [3]));
    t.stream().onEvent({ task_id: 't3', status: 'failed', code: 220041 });
    t.session.close(true);
    expect(t.cancels).toEqual([{ taskId: 't1', keepAlive: true }]);
    expect(t.streamClosed()).toBe(true);
  });

  it('cancels a task whose start answer comes after the reader closed', async () => {
    const t = setup();
    const pending = t.session.requestPage(0);
    t.session.close();
    await pending;
    expect(t.starts).toHaveLength(0);
    const u = setup();
    const running = u.session.requestPage(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(u.starts).toHaveLength(1);
    u.session.close();
    await running;
    expect(u.cancels.map((c) => c.taskId)).toEqual(['t1']);
  });

  it('starts parsing when the stream does not open in 15 s, and a failed stream puts windows back to pending to be queried', async () => {
    vi.useFakeTimers();
    const t = setup({ openStream: false });
    const pending = t.session.requestPage(0);
    await vi.advanceTimersByTimeAsync(15_000);
    await pending;
    expect(t.starts).toHaveLength(1);
    expect(t.session.windowStateOfPage(0)).toBe('pending');

    const u = setup();
    await u.session.requestPage(0);
    expect(u.session.windowStateOfPage(0)).toBe('normal');
    u.stream().onError(new Error('cut'));
    expect(u.session.windowStateOfPage(0)).toBe('pending');
    await u.session.requestPage(1);
    expect(u.queries).toEqual(['t1']);
    expect(u.starts).toHaveLength(1);
  });
});
