// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { countBlobURLs, testZipLoader, type BlobURLs } from './test-support.ts';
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
  it('makes one page per image in plain name order', async () => {
    const book = await open('comic.cbz');
    const names = ['page1.png', 'page10.png', 'page2.jpg', 'page3.svg', 'page4.png', 'page5.jpg', 'page6.svg', 'page7.png', 'page8.jpg', 'page9.svg'];
    expect(book.sections.map((s) => s.id)).toEqual(names);
    expect(book.toc).toEqual(names.map((name) => ({ label: name, href: name })));
    expect(book.metadata).toEqual({ title: 'comic.cbz' });
    expect(book.rendition).toEqual({ layout: 'pre-paginated' });
    expect(book.resolveHref!('page2.jpg')).toEqual({ index: 2 });
    expect(book.sections[0]!.size).toBeGreaterThan(0);
    expect((await book.getCover!())?.type).toBe('image/png');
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
