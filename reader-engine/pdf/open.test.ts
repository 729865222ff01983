import { describe, expect, it, vi } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { CJK_TEXT, PDF_PASSWORD, TEXT_PDF_XMP_TITLE } from '../../tools/fixtures/pdf/index.ts';
import { countingSource, nodePdfjs, toBlob } from '../../tools/fixtures/pdf/node-setup.ts';
import { isPdfPasswordError, PDF_PASSWORD_CANCELLED } from '../model/index.ts';
import { makePDF } from './index.ts';
import { readToc, TOC_DEPTH } from './metadata.ts';
import { openPdfDocument } from './open.ts';

const setup = await nodePdfjs();
const blobOf = async (name: string) => toBlob(await fixtureBytes(name));

// pdf.js parses in this thread, and its first document loads the worker code:
// seconds on a busy machine.
describe('opening a PDF', { timeout: 60_000 }, () => {
  it('prefers XMP metadata to the information dictionary', async () => {
    const book = await makePDF(await blobOf('text.pdf'), { setup });
    expect(book.metadata).toMatchObject({
      title: TEXT_PDF_XMP_TITLE,
      author: ['Mara Lindqvist'],
      contributor: 'Ivo Brandt',
      description: 'Three pages about a harbour.',
      language: 'en',
      publisher: 'Folivox Test Press',
      identifier: 'urn:folivox:text-pdf',
      rights: 'Free to test',
    });
    expect(book).toMatchObject({ isPDF: true, rendition: { layout: 'pre-paginated' }, pageSize: { width: 612, height: 792 } });
    expect(book.sections.map((s) => [s.id, s.size])).toEqual([[0, 1000], [1, 1000], [2, 1000]]);
    book.destroy();

    const plain = await makePDF(await blobOf('pages-300.pdf'), { setup });
    expect(plain.metadata.title).toBe('300 pages');
    plain.destroy();
  });

  it('answers the outline as a table of contents whose hrefs resolve to pages', async () => {
    const book = await makePDF(await blobOf('text.pdf'), { setup });
    const [chapter1, chapter3] = book.toc;
    expect(book.toc.map((t) => t.label)).toEqual(['Chapter 1', 'Chapter 3']);
    expect(chapter1!.subitems!.map((t) => t.label)).toEqual(['Section 1.1']);
    expect(chapter3!.href).toBe('"chapter3"');
    expect(JSON.parse(chapter1!.href)[1]).toEqual({ name: 'Fit' });
    expect(await book.resolveHref(chapter1!.href)).toEqual({ index: 0 });
    expect(await book.resolveHref(chapter1!.subitems![0]!.href)).toEqual({ index: 1 });
    expect(await book.resolveHref(chapter3!.href)).toEqual({ index: 2 });
    expect(await book.splitTOCHref(chapter3!.href)).toEqual([2, null]);

    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await book.splitTOCHref('')).toEqual([null, null]);
    expect(await book.splitTOCHref('"nowhere"')).toEqual([null, null]);
    expect(warn).toHaveBeenCalledWith('Error getting page index for href', expect.anything());
    warn.mockRestore();
    book.destroy();
  });

  it.each([
    ['https://example.com/a', true],
    ['mailto:someone@example.com', true],
    ['[{"num":4,"gen":0},{"name":"Fit"}]', false],
    ['"chapter3"', false],
  ])('isExternal(%s) is %s', async (href, external) => {
    const book = await makePDF(await blobOf('cjk.pdf'), { setup });
    expect(book.isExternal(href)).toBe(external);
    book.destroy();
  });

  it('reads only the byte ranges it needs', async () => {
    const bytes = await fixtureBytes('pages-300.pdf');
    const source = countingSource(bytes);
    const book = await makePDF(source, { setup });
    expect(book.sections).toHaveLength(300);
    expect(source.bytesRead).toBeLessThanOrEqual(bytes.length * 0.1);
    for (const [start, end] of source.ranges) expect(end).toBeLessThanOrEqual(bytes.length);
    book.destroy();
  });

  it('finds CJK text through a predefined character map', async () => {
    const { doc, task } = await openPdfDocument(await blobOf('cjk.pdf'), setup);
    const content = await (await doc.getPage(1)).getTextContent();
    expect(content.items.map((i) => ('str' in i ? i.str : '')).join('')).toBe(CJK_TEXT);
    await task.destroy();
  });
});

describe('the outline and the teardown', () => {
  const outlineOf = (outline: Promise<unknown>) => ({ getOutline: () => outline }) as Parameters<typeof readToc>[0];

  it('opens without a table of contents when the outline never comes, once the first page is there', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let pageReady!: () => void;
    const firstPage = new Promise<void>((resolve) => (pageReady = resolve));
    let settled = false;
    const toc = readToc(outlineOf(new Promise(() => {})), firstPage, 20).then((items) => ((settled = true), items));
    // The grace counts from the first page, however long that takes.
    await new Promise((resolve) => setTimeout(resolve, 60));
    expect(settled).toBe(false);
    pageReady();
    expect(await toc).toEqual([]);
    expect(warn).toHaveBeenCalledWith('PDF outline unavailable: opening without a table of contents');
    expect(await readToc(outlineOf(Promise.reject(new Error('bad outline'))))).toEqual([]);
    warn.mockRestore();
  });

  it(`keeps ${TOC_DEPTH} levels of a deeper outline`, async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let outline: unknown[] = [];
    for (let level = 300; level >= 1; level--) outline = [{ title: `Level ${level}`, dest: [level], items: outline }];
    const toc = await readToc(outlineOf(Promise.resolve(outline)));
    const labels: string[] = [];
    for (let item = toc[0]; item; item = item.subitems?.[0]) labels.push(item.label);
    expect(labels).toHaveLength(TOC_DEPTH);
    expect(labels.at(-1)).toBe(`Level ${TOC_DEPTH}`);
    expect(warn).toHaveBeenCalledWith(`PDF outline deeper than ${TOC_DEPTH} levels: the deeper items are left out`);
    warn.mockRestore();
  });

  it('logs a failing teardown instead of leaving it unhandled', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => void unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    const getDocument: typeof setup.pdfjs.getDocument = (...args) => {
      const task = setup.pdfjs.getDocument(...args);
      const destroy = task.destroy.bind(task);
      task.destroy = () => destroy().then(() => Promise.reject(new Error('teardown failed')));
      return task;
    };
    const book = await makePDF(await blobOf('text.pdf'), { setup: { ...setup, pdfjs: { ...setup.pdfjs, getDocument } } });
    book.destroy();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledTimes(2), { timeout: 10_000 });
    expect(warn).toHaveBeenCalledWith('PDF document teardown failed:', new Error('teardown failed'));
    process.off('unhandledRejection', onUnhandled);
    expect(unhandled).toEqual([]);
    warn.mockRestore();
  });
});

describe('the password loop', { timeout: 60_000 }, () => {
  it('fails with PDF_PASSWORD_CANCELLED when the asker answers nothing', async () => {
    for (const answer of [null, undefined]) {
      const asked: number[] = [];
      const opening = makePDF(await blobOf('password.pdf'), { setup, onPassword: (reason) => (asked.push(reason), answer) });
      await expect(opening).rejects.toThrow(PDF_PASSWORD_CANCELLED);
      expect(asked).toEqual([1]);
    }
  });

  it('asks again after a wrong password and opens with the right one', async () => {
    const reasons: number[] = [];
    const answers = ['wrong', PDF_PASSWORD];
    const book = await makePDF(await blobOf('password.pdf'), {
      setup,
      onPassword: async (reason) => (reasons.push(reason), answers.shift()),
    });
    expect(reasons).toEqual([1, 2]);
    expect(book.sections).toHaveLength(1);
    book.destroy();
  });

  it("passes the asker's failure through", async () => {
    const failure = new Error('dialog closed');
    await expect(
      makePDF(await blobOf('password.pdf'), {
        setup,
        onPassword: () => {
          throw failure;
        },
      }),
    ).rejects.toBe(failure);
  });

  it("answers the library's password error without an asker", async () => {
    const error = await makePDF(await blobOf('password.pdf'), { setup }).catch((e: unknown) => e);
    expect(isPdfPasswordError(error)).toBe(true);
  });
});
