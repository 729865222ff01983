import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { COVER_STORE_MAX_BYTES, coverEvictions, readStoredCoverImage, storeCoverImage } from './coverImages.ts';
import { freshName, readAll, seed } from './testing.ts';

const image = (url: string, size = 10) => ({ url, content: new Uint8Array(size).fill(1), type: 'image/png', size });

describe('stored cover images', () => {
  it('the 257th image pushes out the oldest, and only it', async () => {
    const name = freshName();
    for (let i = 0; i < 257; i++) await storeCoverImage(name, image(`https://oss.test/t/book_cover/${i}.png`), 1000 + i);
    const urls = (await readAll<{ url: string }>(name, 'coverImages')).map((r) => r.url);
    expect(urls).toHaveLength(256);
    expect(urls).not.toContain('https://oss.test/t/book_cover/0.png');
    expect(urls).toContain('https://oss.test/t/book_cover/1.png');
    expect(await readStoredCoverImage(name, 'https://oss.test/t/book_cover/256.png')).toMatchObject({ type: 'image/png', size: 10 });
  });

  it.each([
    ['bytes: the oldest go until the new one fits', [{ url: 'a', size: 20e6, storedAt: 1 }, { url: 'b', size: 10e6, storedAt: 2 }], { url: 'c', size: 5e6 }, ['a']],
    ['the same address replaces itself, evicting nothing', [{ url: 'a', size: 30e6, storedAt: 1 }], { url: 'a', size: 30e6 }, []],
    ['nothing to do under the limits', [{ url: 'a', size: 1, storedAt: 1 }], { url: 'b', size: 1 }, []],
  ])('%s', (_name, stored, incoming, gone) => {
    expect(coverEvictions(stored, incoming)).toEqual(gone);
  });

  it('an image larger than the store is not kept; unreadable records read as absent', async () => {
    const name = freshName();
    expect(await storeCoverImage(name, image('https://oss.test/big', 0), 1)).toBe(true);
    expect(await storeCoverImage(name, { ...image('https://oss.test/huge', 1), size: COVER_STORE_MAX_BYTES + 1 })).toBe(false);
    await seed(name, 'coverImages', [{ url: 'https://oss.test/odd', blob: 'x' }]);
    expect(await readStoredCoverImage(name, 'https://oss.test/huge')).toBeNull();
    expect(await readStoredCoverImage(name, 'https://oss.test/big')).toBeNull();
    expect(await readStoredCoverImage(name, 'https://oss.test/odd')).toBeNull();
  });
});
