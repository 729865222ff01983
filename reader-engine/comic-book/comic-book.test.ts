// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { countBlobURLs, testZipLoader, type BlobURLs } from './test-support.ts';
import { pageNameOrder } from './comic-book.ts';
import { makeComicBook } from './index.ts';

let urls: BlobURLs;
beforeEach(() => {
  urls = countBlobURLs();
});
afterEach(() => urls.restore());

async function open(name: string) {
  const bytes = await fixtureBytes(name);
  return makeComicBook(testZipLoader(bytes), Object.assign(new Blob([bytes as BlobPart]), { name }));
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('makeComicBook', () => {
  it('makes one page per image with numbered pages in number order', async () => {
    const book = await open('comic.cbz');
    const names = ['page1.png', 'page2.jpg', 'page3.svg', 'page4.png', 'page5.jpg', 'page6.svg', 'page7.png', 'page8.jpg', 'page9.svg', 'page10.png'];
    expect(book.sections.map((s) => s.id)).toEqual(names);
    expect(book.toc).toEqual(names.map((name) => ({ label: name, href: name })));
    expect(book.metadata).toEqual({ title: 'comic.cbz' });
    expect(book.rendition).toEqual({ layout: 'pre-paginated' });
    expect(book.resolveHref!('page10.png')).toEqual({ index: 9 });
    expect(book.sections[0]!.size).toBeGreaterThan(0);
    expect((await book.getCover!())?.type).toBe('image/png');
  });

  it.each([
    [['page10.jpg', 'page2.jpg', 'page1.jpg'], ['page1.jpg', 'page2.jpg', 'page10.jpg']],
    [['ch2/p10.png', 'ch10/p1.png', 'ch2/p9.png'], ['ch2/p9.png', 'ch2/p10.png', 'ch10/p1.png']],
    // Without numbers, or where the numbers agree, the plain code-unit order.
    [['b.png', 'a.png', 'B.png', 'Z.png'], ['B.png', 'Z.png', 'a.png', 'b.png']],
    [['p01.png', 'p1.png', 'P1.png'], ['P1.png', 'p01.png', 'p1.png']],
    [['x99999999999999999999.png', 'x100000000000000000000.png'], ['x99999999999999999999.png', 'x100000000000000000000.png']],
  ])('orders %j as %j', (names, ordered) => {
    expect([...names].sort(pageNameOrder)).toEqual(ordered);
  });

  it('shows a page, SVG ones too, through an img in an XHTML page', async () => {
    const book = await open('hostile-svg.cbz');
    const page = urls.blobOf((await book.sections[0]!.load()) as string)!;
    expect(page.type).toBe('application/xhtml+xml');
    const doc = new DOMParser().parseFromString(await page.text(), 'application/xhtml+xml');
    const img = doc.querySelector('img')!;
    expect(urls.blobOf(img.getAttribute('src')!)?.type).toBe('image/svg+xml');
    expect(doc.querySelector('svg, script')).toBeNull();
    expect(book.getTOCFragment!(doc, null)).toBe(doc.documentElement);
  });

  it('fails an archive whose images have upper-case extensions', async () => {
    await expect(open('upper.cbz')).rejects.toThrow(new Error('No supported image files in archive'));
  });

  it('revokes a page on unload and every page on destroy', async () => {
    const book = await open('comic.cbz');
    const first = await book.sections[0]!.load();
    expect(await book.sections[0]!.load()).toBe(first);
    book.sections[0]!.unload!();
    await settled();
    expect(urls.revoked.size).toBe(2);
    expect(await book.sections[0]!.load()).not.toBe(first);
    await Promise.all(book.sections.map((s) => s.load()));
    book.destroy!();
    await settled();
    expect([...urls.revoked].sort()).toEqual([...urls.created].sort());
  });
});
