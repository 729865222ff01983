import { describe, expect, test, vi } from 'vitest';

const get = vi.fn();
const del = vi.fn();
vi.mock('@/core/net', async (original) => ({ ...(await original<typeof import('@/core/net')>()), apiClient: { get, post: vi.fn(), delete: del } }));
vi.mock('@/core/db', async (original) => ({ ...(await original<typeof import('@/core/db')>()), getCurrentDatabase: () => 'profile-1' }));

const { deletePodcast, getPodcast, getPodcastHistory } = await import('./client.ts');
const { podcastErrorCode, podcastErrorKey } = await import('./errors.ts');

describe('the podcast client', () => {
  test('ids are encoded in paths; every call is silent', async () => {
    get.mockResolvedValueOnce({ code: 0, data: { segments: [] } });
    await getPodcast('a/b?c');
    expect(get).toHaveBeenLastCalledWith('/api/reading/podcasts/a%2Fb%3Fc', { silent: true });
    del.mockResolvedValueOnce({ code: 0 });
    await deletePodcast('x y');
    expect(del).toHaveBeenLastCalledWith('/api/reading/podcasts/x%20y', { silent: true });
  });

  test('a non-zero code is thrown with its code', async () => {
    get.mockResolvedValueOnce({ code: 300002, msg: 'not yet' });
    const error = await getPodcast('p').catch((e: unknown) => e);
    expect(podcastErrorCode(error)).toBe(300002);
    expect(podcastErrorKey(error)).toBe('ai_podcast_error_not_playable');
  });

  test('concurrent same requests share one; a different page or a later call asks again', async () => {
    let release!: (v: unknown) => void;
    get.mockReset();
    get.mockImplementation(() => new Promise((r) => (release = r)));
    const a = getPodcastHistory('b1', { size: 50 });
    const b = getPodcastHistory('b1', { size: 50 });
    expect(get).toHaveBeenCalledTimes(1);
    release({ code: 0, data: { items: [{ podcastId: 'p' }] } });
    expect(await a).toEqual(await b);
    void getPodcastHistory('b1', { size: 50, lastId: 'p' });
    void getPodcastHistory('b1', { size: 50 });
    expect(get).toHaveBeenCalledTimes(3);
    const c = getPodcast('same');
    const d = getPodcast('same');
    expect(c).toBe(d);
  });

  test.each([
    [{ code: 200000 }, 'ai_podcast_error_login_expired'],
    [{ response: { data: { code: 300004 } } }, 'ai_podcast_error_voice_expired'],
    [{ code: '210002' }, 'ai_podcast_error_book_unavailable'],
    [{ code: 999 }, 'ai_podcast_error_service_unavailable'],
    [new Error('network'), 'ai_podcast_error_service_unavailable'],
  ])('error %j shows %s', (error, key) => {
    expect(podcastErrorKey(error)).toBe(key);
  });
});
