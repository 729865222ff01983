import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createSearchFlow, END_HIDE_MS, FLUSH_MS, useFindBooksStore } from './searchFlow.ts';
import type { OpenStoreStream, StorePath, StreamHandlers } from './streams.ts';

interface Opened {
  path: StorePath;
  query: Record<string, string>;
  handlers: StreamHandlers;
  closed: boolean;
}

function fakeStreams() {
  const opened: Opened[] = [];
  const log: string[] = [];
  const open: OpenStoreStream = (path, query, handlers) => {
    const entry: Opened = { path, query, handlers, closed: false };
    opened.push(entry);
    log.push(`open ${path}`);
    return {
      close() {
        if (!entry.closed) log.push(`close ${path}`);
        entry.closed = true;
      },
    };
  };
  // Delivers like the real subscription: a throwing handler ends it with the error.
  const send = (entry: Opened, type: string, data?: unknown) => {
    if (entry.closed) return;
    try {
      entry.handlers.onEvent({ type, data: typeof data === 'string' ? data : JSON.stringify(data) });
    } catch (error) {
      entry.closed = true;
      entry.handlers.onError(error as Error);
    }
  };
  return { open, opened, log, send };
}

const STORES = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, name: id.toUpperCase() }));

describe('the search flow', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useFindBooksStore.setState(useFindBooksStore.getInitialState(), true);
    useFindBooksStore.setState({ userStores: STORES, storeResultSize: 7 });
  });
  afterEach(() => vi.useRealTimers());

  const make = () => {
    const streams = fakeStreams();
    const history: string[] = [];
    const flow = createSearchFlow(useFindBooksStore, { open: streams.open, lookUpCover: async (t) => `https://covers.test/${t}`, addHistory: (t) => history.push(t) });
    return { ...streams, flow, history };
  };
  const state = () => useFindBooksStore.getState();

  test('a keyword answer switches to the stores; three of five answer, then the search is complete and hides', async () => {
    const { flow, opened, send, history } = make();
    flow.search('  dune ');
    expect(history).toEqual(['dune']);
    expect(opened[0]).toMatchObject({ path: '/stores/books/recommendations', query: { description: 'dune' } });
    expect(state()).toMatchObject({ searchType: 'result', searchStatus: 'checking' });
    send(opened[0]!, 'AI_QUERY_PROCESS', 'thinking');
    expect(state().analyText).toBe('thinking');

    send(opened[0]!, 'KEYWORD_QUERY', 'dune herbert');
    expect(opened[0]!.closed).toBe(true);
    expect(opened[1]).toMatchObject({ path: '/stores/books', query: { query: 'dune herbert', stores: 'a,b,c,d,e', size: '7' } });
    for (const id of ['a', 'b', 'c']) send(opened[1]!, 'BOOK', { title: `t-${id}`, storeId: id });
    expect(state().loadedStores).toBe(0);
    vi.advanceTimersByTime(FLUSH_MS);
    expect(state()).toMatchObject({ searchStatus: 'searching', loadedStores: 3, askedStores: 5 });
    expect(state().searchResult.map((b) => b.title)).toEqual(['t-a', 't-b', 't-c']);

    send(opened[1]!, 'END');
    expect(state().searchStatus).toBe('end');
    vi.advanceTimersByTime(END_HIDE_MS);
    expect(state().searchStatus).toBe('end_hidden');
  });

  test('a new search closes every stream of the last one before it opens its own', () => {
    const { flow, opened, send, log } = make();
    flow.search('first');
    send(opened[0]!, 'KEYWORD_QUERY', 'first');
    send(opened[1]!, 'BOOK', { title: 'old', storeId: 'a' });
    flow.search('second');
    expect(log).toEqual(['open /stores/books/recommendations', 'close /stores/books/recommendations', 'open /stores/books', 'close /stores/books', 'open /stores/books/recommendations']);
    // A late event of the closed stream changes nothing.
    opened[1]!.handlers.onEvent({ type: 'BOOK', data: JSON.stringify({ title: 'late', storeId: 'b' }) });
    expect(state().allSearchResult).toEqual([]);
    expect(state().searchText).toBe('second');
  });

  test('AI results get their covers, suggestions and headline; after END with five results the editions preload', async () => {
    const { flow, opened, send } = make();
    flow.search('something like dune');
    send(opened[0]!, 'AI_QUERY_OVERALL', 'Desert ');
    send(opened[0]!, 'AI_QUERY_OVERALL', 'worlds');
    send(opened[0]!, 'AI_QUERY_EXTRA', { suggestions: ['sand'] });
    send(opened[0]!, 'AI_QUERY_RESULT', ['A', 'B', 'C', 'C ', 'D', 'E', 'F'].map((title) => ({ title, author: 'x' })));
    expect(state()).toMatchObject({ searchStatus: 'ai_searching', aiRecommendedWord: 'Desert worlds', suggestion: ['sand'] });
    await vi.runAllTimersAsync();
    expect(state().allSearchResult.find((b) => b.title === 'B')?.cover).toBe('https://covers.test/B');

    send(opened[0]!, 'END');
    expect(state().searchStatus).toBe('ai_end');
    await vi.advanceTimersByTimeAsync(1_000 + 4 * 500);
    const preloads = opened.filter((o) => o.path === '/stores/books/advancedsearch');
    // Five distinct trimmed titles: "C " is "C".
    expect(preloads.map((o) => o.query.title)).toEqual(['A', 'B', 'C', 'D', 'E']);
    send(preloads[0]!, 'BOOK', { title: 'A (new)', author: 'x', storeId: 'a', s3Id: 's' });
    send(preloads[0]!, 'END');
    expect(flow.preloader.editionsOf('A')).toHaveLength(1);
    expect(flow.preloader.isRunning('B')).toBe(true);
  });

  test('malformed data ends the stream with the search error; retry searches again', () => {
    const { flow, opened, send } = make();
    flow.search('broken');
    send(opened[0]!, 'AI_QUERY_RESULT', '{oops');
    expect(opened[0]!.closed).toBe(true);
    expect(state().searchStatus).toBe('ai_search_error');
    flow.retry();
    expect(opened).toHaveLength(2);
    expect(state().searchStatus).toBe('checking');
  });

  test('stopping: the precise search keeps its results, the AI search drops them', async () => {
    const { flow, opened, send } = make();
    flow.search('one');
    send(opened[0]!, 'KEYWORD_QUERY', 'one');
    send(opened[1]!, 'BOOK', { title: 'kept', storeId: 'a' });
    flow.stop();
    expect(opened[1]!.closed).toBe(true);
    expect(state()).toMatchObject({ searchStatus: 'end_hidden', stopped: true });
    expect(state().allSearchResult).toHaveLength(1);

    flow.search('two');
    send(opened[2]!, 'AI_QUERY_RESULT', [{ title: 'gone' }]);
    flow.stop();
    expect(state()).toMatchObject({ searchStatus: 'ai_end', allSearchResult: [], stopped: true });
  });

  test('without stores, or with an empty text, nothing is searched', () => {
    const { flow, opened, history } = make();
    flow.search('   ');
    useFindBooksStore.setState({ userStores: [] });
    flow.search('dune');
    expect(opened).toEqual([]);
    expect(history).toEqual([]);
    expect(state().searchType).toBe('main');
  });
});
