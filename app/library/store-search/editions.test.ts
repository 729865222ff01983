import { describe, expect, test, vi } from 'vitest';
import { matchEdition, normaliseText } from './editions.ts';
import { editionsFor, resolveEditions, storeSearchUrl } from './detail.ts';
import type { BookPreloader } from './preloader.ts';
import type { OpenStoreStream } from './streams.ts';

const wells = { title: 'The Time Machine', author: 'H. G. Wells' };

describe('edition matching', () => {
  test.each([
    ['equal after normalising', [{ title: 'the time machine!', author: 'H G Wells' }], 0],
    ['a subtitle added to the edition', [{ title: 'The Time Machine: An Invention', author: 'H. G. Wells' }], 0],
    ['the edition names the author more fully', [{ title: 'The Time Machine', author: 'H. G. Wells (1866-1946)' }], 0],
    ['an equal pair beats an earlier contained one', [{ title: 'The Time Machine Illustrated', author: 'H. G. Wells' }, { title: 'The Time Machine', author: 'h g wells' }], 1],
    ['the title contained but another author', [{ title: 'The Time Machine', author: 'Someone Else' }], null],
    ['an edition without an author never matches a named one', [{ title: 'The Time Machine', author: '' }], null],
    ['an unrelated title', [{ title: 'War of the Worlds', author: 'H. G. Wells' }], null],
  ])('%s', (_name, editions, index) => {
    const found = matchEdition(wells, editions);
    expect(found).toBe(index === null ? null : editions[index]);
  });

  test('CJK titles keep their ideographs; punctuation goes', () => {
    expect(normaliseText(' 《三体》：地球往事 ')).toBe('三体地球往事');
    expect(matchEdition({ title: '三体', author: '刘慈欣' }, [{ title: '三体（全集）', author: '刘慈欣 著' }])).not.toBeNull();
  });

  test('a match shows the recommendation over the edition; the rest are other versions', () => {
    const item = { ...wells, cover: 'https://c/1.png', recommendedWords: 'Go back in time', description: '' };
    const editions = [
      { title: 'Other', author: 'X', s3Id: 'a' },
      { title: 'The Time Machine: An Invention', author: 'H. G. Wells', s3Id: 'b', description: 'from the store', cover: 'https://c/2.png' },
    ];
    const { match, others } = resolveEditions(item, editions);
    expect(match).toMatchObject({ s3Id: 'b', title: 'The Time Machine', cover: 'https://c/1.png', description: 'from the store', recommendedWords: 'Go back in time' });
    expect(others).toEqual([editions[0]]);
  });

  test('the outside store gets the title and author encoded; no setting, no address', () => {
    expect(storeSearchUrl('https://s.test/find?q={query}', { title: 'A&B', author: 'C D' })).toBe('https://s.test/find?q=A%26B%20C%20D');
    expect(storeSearchUrl('', wells)).toBeNull();
  });
});

describe('editions of a recommendation', () => {
  const item = { title: 'The Time Machine', author: 'H. G. Wells' };
  const found = [{ title: 'The Time Machine: An Invention', author: 'H. G. Wells', s3Id: 'f' }];

  function preloader(finishAfterMs: number | null) {
    const started = Date.now();
    const done = () => finishAfterMs !== null && Date.now() - started >= finishAfterMs;
    return { isRunning: () => !done(), editionsOf: () => (done() ? found : undefined) } as unknown as BookPreloader;
  }

  const direct = () => {
    const open = vi.fn<OpenStoreStream>((_path, _query, handlers) => {
      queueMicrotask(() => {
        handlers.onEvent({ type: 'BOOK', data: JSON.stringify({ title: 'Direct', author: 'H. G. Wells' }) });
        handlers.onEvent({ type: 'END' });
      });
      return { close() {} };
    });
    return open;
  };

  test.each([
    ['a preload finishing within 20 s is awaited', 1_200, 'The Time Machine: An Invention', 0],
    ['a preload still running after 20 s gives way to a direct search', null, 'Direct', 1],
  ])('%s', async (_name, finishAfter, title, searches) => {
    vi.useFakeTimers();
    const open = direct();
    const pending = editionsFor(item, { preloader: preloader(finishAfter), open, query: { stores: ['a'], size: 10 } }, new AbortController().signal);
    await vi.advanceTimersByTimeAsync(20_500);
    expect((await pending)[0]!.title).toBe(title);
    expect(open).toHaveBeenCalledTimes(searches);
    vi.useRealTimers();
  });
});
