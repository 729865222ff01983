// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { KF8_FONT, kf8 } from '@/tools/fixtures/mobi/index.ts';
import { kf8Records, writeMobi6 } from '@/tools/fixtures/mobi/writer.ts';
import { hasPolicyFirst, isSanitizedMarkup } from '../sanitize/index.ts';
import type { Book, TocItem } from '../model/index.ts';
import { MOBI, isMOBI } from './index.ts';
import { unzlibSync } from 'fflate';
import { PDB } from './pdb.ts';
import { openHalf } from './half.ts';
import { CountingBlob, fileOf, openBytes, openFixture, recordOffsets } from './test-support.ts';

afterEach(() => vi.restoreAllMocks());

const outline = (items: TocItem[] | undefined): unknown[] =>
  (items ?? []).flatMap((i) => (i.subitems?.length ? [i.label, outline(i.subitems)] : [i.label]));

async function documents(book: Book): Promise<Document[]> {
  return Promise.all(book.sections.map((s) => s.createDocument!()));
}

test('MOBI files are told by their type and creator, not their name', async () => {
  expect(await isMOBI(fileOf(await fixtureBytes('kf8.azw3')))).toBe(true);
  expect(await isMOBI(fileOf(await fixtureBytes('mobi6-palmdoc.mobi')))).toBe(true);
  expect(await isMOBI(fileOf(await fixtureBytes('not-mobi.mobi')))).toBe(false);
  const shifted = new Uint8Array(80);
  shifted.set(new TextEncoder().encode('BOOKMOBI'), 61);
  expect(await isMOBI(fileOf(shifted))).toBe(false);
});

// Each case decodes a whole book: seconds on a busy machine.
describe.each([
  ['mobi6-uncompressed.mobi', 'café crème – “quoted”'],
  ['mobi6-palmdoc.mobi', 'naïve café — 中文字符 ✓'],
  ['mobi6-huffcdic.mobi', 'naïve café — 中文字符 ✓'],
])('%s', { timeout: 30_000 }, (name, sample) => {
  test('metadata, table of contents and landmarks', async () => {
    const book = await openFixture(name);
    expect(book.metadata).toMatchObject({
      identifier: '1234567',
      title: 'MOBI & Test Book',
      author: ['Ada Writer', 'Ben Co-Author & Friends'],
      publisher: 'Folio Test Press',
      language: 'en-GB',
      published: '2024-01-01',
      description: 'A book built for the tests.',
      subject: ['Testing', 'Fixtures'],
      rights: 'Public domain',
      contributor: ['Cy Editor'],
    });
    expect(book.sections).toHaveLength(4);
    expect(outline(book.toc)).toEqual(['Chapter One', ['Section 1.1', 'Section 1.2'], 'Chapter Two']);
    expect(book.landmarks?.map((l) => [l.label, l.type])).toEqual([
      ['Table of Contents', ['toc']],
      ['Beginning', ['text']],
    ]);
    expect(await book.getCover!()).toMatchObject({ type: 'image/png' });
  });

  test('filepos links resolve to anchors inserted before their targets', async () => {
    const book = await openFixture(name);
    const docs = await documents(book);
    const flat = (items: TocItem[]): TocItem[] => items.flatMap((i) => [i, ...flat(i.subitems ?? [])]);
    for (const item of flat(book.toc!)) {
      const target = book.resolveHref!(item.href)!;
      const anchor = (target.anchor as (doc: Document) => Element | null)(docs[target.index]!);
      expect(anchor?.nextElementSibling?.textContent).toBe(item.label);
      const [index, fragment] = book.splitTOCHref!(item.href) as [number, unknown];
      expect(book.getTOCFragment!(docs[index]!, fragment)).toBe(anchor);
    }
    expect(book.resolveHref!('chapter.html')).toBeNull();
    const chapter = docs[2]!;
    expect(chapter.body.textContent).toContain(sample);
    expect(chapter.querySelector('a[href^="filepos:"]')?.getAttribute('href')).toMatch(/^filepos:\d+$/);
    expect(chapter.querySelector('[filepos], pagebreak, mbp\\:pagebreak')).toBeNull();
    expect(chapter.head.querySelector('style')?.textContent).toContain('blockquote');
    expect(docs[0]!.querySelector('img')?.getAttribute('src')).toMatch(/^blob:/);
    expect(book.isExternal!('https://example.org/')).toBe(true);
    expect(book.isExternal!('filepos:12')).toBe(false);
  });
});

test('a MOBI 6 file without page breaks has exactly one section', async () => {
  const book = await openFixture('mobi6-no-breaks.mobi');
  expect(book.sections).toHaveLength(1);
  expect((await book.sections[0]!.createDocument!()).body.textContent).toContain('Chapter Two');
});

test('multibyte characters cut at record ends come back whole', async () => {
  const html = `<html><body><p>${'中文字符'.repeat(3000)}</p></body></html>`;
  for (const compression of ['none', 'palmdoc', 'huff'] as const) {
    const bytes = writeMobi6({ title: 't', html, compression, trailingFlags: 0b111, encoding: 'utf-8' });
    const half = await openHalf(await PDB.open(fileOf(bytes)), 0, undefined);
    expect(half.text.count).toBeGreaterThan(2);
    expect(new TextDecoder().decode(await half.text.all())).toBe(html);
  }
});

describe('kf8.azw3', { timeout: 30_000 }, () => {
  test('metadata, rendition, sections and the tables of contents', async () => {
    const book = await openFixture('kf8.azw3');
    expect(book.metadata).toMatchObject({
      title: 'KF8 Test Book <Third> Edition',
      author: ['Ada Writer', 'Ben Co-Author & Friends'],
      language: ['en-GB'],
      publisher: 'Folio Test Press',
    });
    expect(book.dir).toBe('ltr');
    expect(book.rendition).toMatchObject({ layout: 'reflowable' });
    expect(book.sections.map((s) => [s.linear, s.pageSpread])).toEqual([
      [undefined, 'right'],
      [undefined, 'left'],
      [undefined, 'right'],
      [undefined, 'center'],
      ['no', undefined],
    ]);
    expect(outline(book.toc)).toEqual(['Cover', 'Chapter One', ['Section 1.1'], 'Chapter Two', ['A passage', 'Section 2.1']]);
    expect(book.landmarks?.map((l) => [l.label, l.type])).toEqual([
      ['Cover', ['cover']],
      ['Beginning', ['text']],
    ]);
    expect(await book.getCover!()).toMatchObject({ type: 'image/png' });
  });

  test('kindle:pos links reach their elements', async () => {
    const book = await openFixture('kf8.azw3');
    const flat = (items: TocItem[]): TocItem[] => items.flatMap((i) => [i, ...flat(i.subitems ?? [])]);
    const ids = ['cover', 'ch1', 's11', 'ch2', 'passage', 's21'];
    for (const [i, item] of flat(book.toc!).entries()) {
      expect(item.href).toMatch(/^kindle:pos:fid:[0-9A-V]{4}:off:[0-9A-V]{10}$/);
      const [index, fragment] = (await book.splitTOCHref!(item.href)) as [number, unknown];
      const doc = await book.sections[index]!.createDocument!();
      expect((book.getTOCFragment!(doc, fragment) as Element | null)?.getAttribute('id')).toBe(ids[i]);
      const target = book.resolveHref!(item.href)!;
      expect(target.index).toBe(index);
      expect((target.anchor as (doc: Document) => Element | null)(doc)?.getAttribute('id')).toBe(ids[i]);
    }
    // A link inside a section, resolved before anything of its target section was read.
    const fresh = await openFixture('kf8.azw3');
    const link = (await fresh.sections[1]!.createDocument!()).querySelector('a[href^="kindle:pos"]')!;
    const target = fresh.resolveHref!(link.getAttribute('href')!)!;
    const doc = await fresh.sections[target.index]!.createDocument!();
    expect((target.anchor as (doc: Document) => Element | null)(doc)?.id).toBe('passage');
    expect(fresh.isExternal!('kindle:pos:fid:0001:off:0000000000')).toBe(false);
    expect(fresh.isExternal!('mailto:a@b.example')).toBe(true);
  });

  test('resources become blob URLs; SVG flows with images are inlined; data passes the transform', async () => {
    const book = await openFixture('kf8.azw3');
    const seen: string[] = [];
    book.transformTarget!.addEventListener('data', (event) => {
      const detail = (event as CustomEvent<{ data: string; type: string }>).detail;
      seen.push(detail.type);
      if (detail.type === 'text/css') {
        expect(detail.data).toMatch(/url\(blob:[^)]+\)/);
        expect(detail.data).not.toContain('kindle:');
      }
    });
    const doc = await book.sections[1]!.createDocument!();
    expect(doc.querySelector('link')?.getAttribute('href')).toMatch(/^blob:/);
    expect(doc.querySelector('#shape')?.getAttribute('src')).toMatch(/^blob:/);
    const inline = doc.querySelector('.fig svg image');
    expect(inline?.getAttributeNS('http://www.w3.org/1999/xlink', 'href')).toMatch(/^blob:/);
    expect(doc.documentElement.outerHTML).not.toContain('kindle:embed');
    expect(seen).toEqual(expect.arrayContaining(['text/css', 'image/svg+xml', 'application/xhtml+xml']));

    const half = await openHalf(await PDB.open(fileOf(await fixtureBytes('kf8.azw3'))), 0, unzlibSync);
    expect((await half.resources.load(2)).data).toEqual(KF8_FONT);
  });

  test('the SVG section and every other one passes the sanitiser', async () => {
    const book = await openFixture('kf8.azw3');
    for (const section of book.sections) expect(isSanitizedMarkup(await section.loadContent!())).toBe(true);
    expect((await book.sections[3]!.loadContent!())).toContain('id="plate"');
  });

  test('the first section decodes only the text records it needs', async () => {
    const bytes = await fixtureBytes('kf8.azw3');
    const layout = kf8Records(kf8());
    const offsets = recordOffsets(bytes);
    // Record k + 1 holds text bytes 4096 k … 4096 (k + 1).
    const textRecords = (ranges: [number, number][]) =>
      new Set(
        ranges.flatMap(([s, e]) => {
          const [first, last] = [Math.floor(s / 4096), Math.floor((e - 1) / 4096)];
          return Array.from({ length: last - first + 1 }, (_, i) => 1 + first + i);
        }),
      );
    const numText = layout.records.findIndex((r, i) => i > 0 && new TextDecoder('latin1').decode(r.subarray(0, 4)) === 'INDX') - 1;
    const blob = new CountingBlob(bytes);
    const read = () => new Set(blob.slices.map(([s]) => offsets.indexOf(s)).filter((i) => i >= 1 && i <= numText));

    const book = await new MOBI({ unzlib: unzlibSync }).open(blob as unknown as Blob);
    expect(read().size).toBe(0);
    await book.sections[0]!.createDocument!();
    // The cover's own records and those of the style sheet it links.
    expect(read()).toEqual(textRecords([layout.sectionRanges[0]!, layout.flowRanges[1]!]));
    expect(read().size).toBeLessThan(numText);
  });

  test('blob URLs made are revoked by destroy', async () => {
    const created: string[] = [];
    const revoked: string[] = [];
    const create = URL.createObjectURL.bind(URL);
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      const url = create(blob);
      created.push(url);
      return url;
    });
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
    for (const name of ['kf8.azw3', 'mobi6-palmdoc.mobi']) {
      const book = await openFixture(name);
      for (const section of book.sections) await section.load();
      book.destroy!();
    }
    expect(created.length).toBeGreaterThan(5);
    expect(revoked.sort()).toEqual(created.sort());
  });
});

test('combined.mobi opens as KF8', async () => {
  const book = await openFixture('combined.mobi');
  expect(book.metadata.title).toBe('KF8 Test Book <Third> Edition');
  expect(book.sections).toHaveLength(5);
  expect(book.toc?.[1]?.href).toMatch(/^kindle:pos:/);
});

test('combined-bad-kf8.mobi opens as MOBI 6 after the warning', async () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const book = await openFixture('combined-bad-kf8.mobi');
  expect(warn).toHaveBeenCalledWith('Failed to open KF8; falling back to MOBI', expect.any(Error));
  expect(book.metadata.title).toBe('MOBI & Test Book');
  expect(book.sections).toHaveLength(4);
  expect(book.toc?.[0]?.href).toMatch(/^filepos:\d+$/);
});

test.each([
  ['not-mobi.mobi', 'Missing MOBI header'],
  ['mobi6-no-header.mobi', 'Missing MOBI header'],
  ['mobi6-unknown-compression.mobi', 'Unknown compression type'],
  ['mobi6-bad-exth.mobi', 'Invalid EXTH header'],
  ['mobi6-bad-palmdoc.mobi', 'Invalid PalmDOC record'],
  ['mobi6-bad-cdic.mobi', 'Invalid CDIC record'],
  ['mobi6-no-text.mobi', 'No readable sections'],
  ['kf8-bad-fragment.azw3', 'Invalid KF8 fragment'],
])('%s fails with "%s"', async (name, message) => {
  const book = openFixture(name).then((b) => Promise.all(b.sections.map((s) => s.createDocument!())));
  await expect(book).rejects.toThrow(message);
});

test('a record list pointing past the file fails with its message', async () => {
  const bytes = (await fixtureBytes('mobi6-uncompressed.mobi')).slice();
  new DataView(bytes.buffer).setUint32(78, bytes.length + 10);
  await expect(openBytes(bytes)).rejects.toThrow('Record index out of bounds');
});

test.each(['mobi6-hostile.mobi', 'kf8-hostile.azw3'])('%s loses its scripts and handlers', async (name) => {
  const book = await openFixture(name);
  const content = await book.sections[0]!.loadContent!();
  expect(content).not.toMatch(/<script|\son[a-z]+=/i);
  expect(isSanitizedMarkup(content)).toBe(true);
  expect(hasPolicyFirst(await book.sections[0]!.createDocument!())).toBe(true);
});

test('a style sheet flow loses its remote loads', async () => {
  const book = await openFixture('kf8-hostile.azw3');
  const href = (await book.sections[0]!.createDocument!()).querySelector('link[rel="stylesheet"]')?.getAttribute('href');
  expect(href).toMatch(/^blob:/);
  const css = await (await fetch(href!)).text();
  expect(css).toContain('body');
  expect(css).not.toMatch(/remote\.example|@import/);
});
