// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { hasPolicyFirst } from '../sanitize/index.ts';
import { countBlobURLs, type BlobURLs } from '../comic-book/test-support.ts';
import type { Book } from '../model/index.ts';
import { makeFB2 } from './index.ts';

let urls: BlobURLs;
beforeEach(() => {
  urls = countBlobURLs();
});
afterEach(() => urls.restore());

const open = async (name: string) => makeFB2(new Blob([(await fixtureBytes(name)) as BlobPart]));
const docOf = async (book: Book, index: number) => (await book.sections[index]!.createDocument!()) as Document;

// Parses a whole book: seconds on a busy machine.
describe('makeFB2 on a full book', { timeout: 30_000 }, () => {
  it('reads the metadata', async () => {
    const book = await open('book.fb2');
    expect(book.metadata).toEqual({
      title: 'The Lantern Keeper',
      identifier: 'fixture-book-0001',
      language: 'en',
      author: [{ name: 'Anna Maria Lind', sortAs: 'Lind, Anna Maria' }, 'Quill'],
      translator: { name: 'Olle Berg', sortAs: 'Berg, Olle' },
      contributor: [
        { name: 'Eva Holm', sortAs: 'Holm, Eva', role: 'bkp' },
        { name: 'Fixture Writer 1.0', role: 'bkp' },
      ],
      publisher: 'Folio Test Press',
      published: '2001-02-03',
      modified: '1 January 2024',
      description: '<p class="p">A <em class="emphasis">short</em> tale of a harbour light.</p>',
      subject: ['sf_fantasy', 'adventure'],
    });
    expect(await book.getCover!()).toMatchObject({ type: 'image/png' });
  });

  it('makes the first body linear and the notes body one non-linear section', async () => {
    const book = await open('book.fb2');
    expect(book.sections.map((s) => [s.id, s.linear])).toEqual([
      [0, undefined],
      [1, undefined],
      [2, undefined],
      [3, undefined],
      [4, 'no'],
    ]);
    const notes = await docOf(book, 4);
    expect(notes.body.firstElementChild?.getAttribute('class')).toBe('notesBodyType');
  });

  it('lists every section with its nested titles as sub-entries', async () => {
    const book = await open('book.fb2');
    expect(book.toc).toEqual([
      { label: 'The Lantern Keeper', href: '0' },
      { label: 'Light is a promise kept at night.', href: '1' },
      {
        label: 'Chapter One',
        href: '2',
        subitems: [
          { label: 'The Harbour', href: '2#0' },
          { label: 'The Hill', href: '2#1' },
        ],
      },
      { label: 'Chapter Two', href: '3' },
      { label: 'Notes', href: '4' },
    ]);
    const target = book.resolveHref!('2#1')!;
    expect(target.index).toBe(2);
    const doc = await docOf(book, 2);
    const anchor = (target.anchor as (d: Document) => Element)(doc);
    expect(anchor.textContent).toBe('The Hill');
    const [id, fragment] = book.splitTOCHref!('2#1') as [number, unknown];
    expect(id).toBe(2);
    expect(book.getTOCFragment!(doc, fragment)).toBe(anchor);
  });

  it('follows a note link to the note inside the notes section', async () => {
    const book = await open('book.fb2');
    const chapter = await docOf(book, 2);
    const link = chapter.querySelector('a[href="#n1"]')!;
    expect(link.getAttributeNS('http://www.idpf.org/2007/ops', 'type')).toBe('noteref');
    const target = book.resolveHref!('#n1')!;
    expect(target.index).toBe(4);
    const note = (target.anchor as (d: Document) => Element)(await docOf(book, 4));
    expect(note.textContent).toContain('The first note.');
    // Ids deep inside a top-level part count for that part.
    expect(book.resolveHref!('#ch1-hill')?.index).toBe(2);
    expect(book.resolveHref!('#missing')).toBeNull();
  });

  it('shows images from the binaries and leaves their sources out of the size', async () => {
    const book = await open('book.fb2');
    const doc = await docOf(book, 2);
    expect(hasPolicyFirst(doc)).toBe(true);
    const img = doc.querySelector('img')!;
    expect(img.getAttribute('src')).toMatch(/^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
    expect(img.getAttribute('alt')).toBe('The harbour');
    const page = await urls.blobOf(book.sections[2]!.load() as string)!.text();
    const sources = Array.from(doc.querySelectorAll('img')).reduce((n, el) => n + el.getAttribute('src')!.length, 0);
    expect(book.sections[2]!.size).toBe(new TextEncoder().encode(page).length - sources);
    expect(page.replace(/^<\?xml[^>]*\?>\s*/, '')).toBe(new XMLSerializer().serializeToString(doc));
  });

  it('revokes every blob URL it made on destroy', async () => {
    const book = await open('book.fb2');
    for (const section of book.sections) section.load();
    await book.getCover!();
    expect(urls.created.length).toBeGreaterThan(book.sections.length);
    book.destroy!();
    expect([...urls.revoked].sort()).toEqual([...urls.created].sort());
  });
});

describe('makeFB2 on other documents', () => {
  it('re-reads a document in the encoding its declaration names', async () => {
    const book = await open('cp1251.fb2');
    expect(book.metadata.title).toBe('Тихий вечер');
    expect(book.metadata.author).toEqual({ name: 'Иван Петров', sortAs: 'Петров, Иван' });
    expect((await docOf(book, 0)).body.textContent).toContain('«ёлка» и Ёж');
  });

  it('keeps the UTF-8 reading when the declared encoding is unknown or wrong', async () => {
    for (const encoding of ['no-such-encoding', 'utf-16le']) {
      const xml = `<?xml version="1.0" encoding="${encoding}"?><FictionBook><body><section><p>Grüße</p></section></body></FictionBook>`;
      const book = await makeFB2(new Blob([xml]));
      expect((await docOf(book, 0)).body.textContent).toBe('Grüße');
    }
  });

  it.each([
    ['broken-not-xml.fb2', 'Invalid FB2 document'],
    ['broken-no-root.fb2', 'Invalid FB2 document'],
  ])('%s fails with "%s"', async (name, message) => {
    await expect(open(name)).rejects.toThrow(new Error(message));
  });

  it('fails a document without sections', async () => {
    const xml = '<FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0"><description/><body/></FictionBook>';
    await expect(makeFB2(new Blob([xml]))).rejects.toThrow(new Error('No readable sections'));
  });

  it('keeps scripts and handlers of a hostile book out of its pages', async () => {
    const book = await open('hostile.fb2');
    const doc = await docOf(book, 0);
    expect(doc.getElementsByTagName('script')).toHaveLength(0);
    expect(doc.getElementsByTagName('iframe')).toHaveLength(0);
    const attributes = Array.from(doc.querySelectorAll('*')).flatMap((el) => Array.from(el.attributes, (a) => a.name));
    expect(attributes.filter((name) => name.startsWith('on'))).toEqual([]);
    expect(book.metadata.description).toBe('<p class="p">Annotated</p>');
    // A binary that is not an image never becomes a typed page.
    const sources = Array.from(doc.querySelectorAll('img'), (el) => el.getAttribute('src') ?? '');
    expect(sources.filter((src) => /^data:(?!image\/|application\/octet-stream;|,)/.test(src))).toEqual([]);
  });
});
