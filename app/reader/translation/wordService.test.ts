import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchWordTranslation, resetWordTranslationCacheForTests, TranslationFetchError, type Post } from './wordService.ts';

const req = (n: number) => ({ word: `w${n}`, txt: `The w${n} here.`, fromLang: 'en', wordStartIndex: 4 });

beforeEach(() => resetWordTranslationCacheForTests());

describe('word translation requests', () => {
  it('sends each request once while it stays among the last ten; a hit waits 500 ms', async () => {
    const post = vi.fn<Post>(async (_url, body) => ({ code: 0, data: { txtTrans: `T:${(body as { word: string }).word}` } }));
    const wait = vi.fn(async () => {});
    for (let n = 1; n <= 11; n++) await fetchWordTranslation(req(n), wait, post);
    expect(await fetchWordTranslation(req(2), wait, post)).toEqual({ txtTrans: 'T:w2' });
    expect(post).toHaveBeenCalledTimes(11);
    expect(wait).toHaveBeenCalledWith(500);
    await fetchWordTranslation(req(1), wait, post);
    expect(post).toHaveBeenCalledTimes(12);
    expect(post.mock.calls[0]).toEqual(['/api/translator/v1/translate/txt', req(1)]);
  });

  it.each([
    ['a business error', async () => ({ code: 1001, message: 'nope' })],
    ['a failed request', async () => Promise.reject(new Error('offline'))],
  ])('%s fails and caches nothing', async (_, reply) => {
    const post = vi.fn<Post>(reply);
    await expect(fetchWordTranslation(req(1), async () => {}, post)).rejects.toBeInstanceOf(TranslationFetchError);
    await expect(fetchWordTranslation(req(1), async () => {}, post)).rejects.toBeInstanceOf(TranslationFetchError);
    expect(post).toHaveBeenCalledTimes(2);
  });
});
