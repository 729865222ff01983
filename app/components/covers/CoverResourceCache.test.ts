import { describe, expect, it, vi } from 'vitest';
import { CoverResourceCache, RELEASED_MESSAGE } from './CoverResourceCache.ts';

const value = (n: number, bytes = 1) => ({ url: `blob:x/${n}`, bytes, owned: true });

describe('CoverResourceCache', () => {
  it('shares one load per key and keeps it while used', async () => {
    const cache = new CoverResourceCache(2, 100);
    const loader = vi.fn(async () => value(1));
    const [a, b] = await Promise.all([cache.acquire('k', loader), cache.acquire('k', loader)]);
    expect(a).toBe(b);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(cache.hasReady('k')).toBe(true);
  });

  it('trims idle entries oldest first by count and by bytes, revoking their URLs', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const cache = new CoverResourceCache(2, 10);
    for (const n of [1, 2, 3]) {
      await cache.acquire(`k${n}`, async () => value(n));
      cache.release(`k${n}`);
    }
    expect([1, 2, 3].map((n) => cache.hasReady(`k${n}`))).toEqual([false, true, true]);
    expect(revoke).toHaveBeenCalledWith('blob:x/1');
    await cache.acquire('big', async () => value(9, 9));
    cache.release('big');
    expect(cache.hasReady('k2')).toBe(false);
    expect(cache.hasReady('big')).toBe(true);
    revoke.mockRestore();
  });

  it('cancels a load released before it finished and revokes what it brings', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const cache = new CoverResourceCache();
    let finish!: (v: ReturnType<typeof value>) => void;
    let signal!: AbortSignal;
    const pending = cache.acquire('k', (s) => ((signal = s), new Promise((r) => (finish = r))));
    cache.release('k');
    expect(signal.aborted).toBe(true);
    finish(value(7));
    await expect(pending).rejects.toThrow(RELEASED_MESSAGE);
    expect(revoke).toHaveBeenCalledWith('blob:x/7');
    revoke.mockRestore();
  });
});
