// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FONT_SOURCE, FRAGMENT_TEXT, epubArchive, xhtml } from '../../tools/fixtures/epub/index.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import * as CFI from '../epubcfi/index.ts';
import { hasPolicyFirst, isSanitizedMarkup } from '../sanitize/index.ts';
import type { LoadEventDetail, DataEventDetail } from './index.ts';
import { EPUB } from './index.ts';
import { blobs, loaderOf, openFixture } from './testing/helpers.ts';

const text = async (url: string) => blobs.live.get(url)!.text();

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  blobs.reset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => warn.mockRestore());

// Each case unpacks and parses a whole book: seconds on a busy machine.
describe('opening', { timeout: 30_000 }, () => {
  test.each([
    ['epub-broken-no-container.epub', 'Failed to load container file'],
    ['epub-broken-no-package.epub', 'No package document defined in container'],
    ['epub-broken-unreadable-package.epub', 'Failed to load package document'],
  ])('%s fails with "%s"', async (name, message) => {
    await expect(openFixture(name)).rejects.toThrow(new Error(message));
  });

  test('XML that does not parse names the file and the parser text', async () => {
    const error = await openFixture('epub-broken-xml.epub').catch((e: Error) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toMatch(/^XML parsing error: OEBPS\/content\.opf\n\S/);
  });

  test('a spine item missing from the manifest is dropped with a warning', async () => {
    const book = await openFixture('epub-broken-missing-idref.epub');
    expect(warn).toHaveBeenCalledWith('Could not find item with ID "ghost" in manifest');
    expect(book.sections.map((s) => s.id)).toEqual(['OEBPS/text/ch1.xhtml', 'OEBPS/text/ch2.xhtml', 'OEBPS/text/picture.svg', 'OEBPS/text/nav.xhtml']);
    // the dropped itemref still counts in the package, so CFIs skip its step
    expect(book.sections[1]!.cfi).toBe('epubcfi(/6/6)');
    expect(book.resolveCFI('epubcfi(/6/6!/4/2/1:0)').index).toBe(1);
  });

  test('a book without sections fails', async () => {
    const files = [{ name: 'OEBPS/content.opf', data: '<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest/><spine/></package>' }];
    await expect(new EPUB(await loaderOf(epubArchive(files))).init()).rejects.toThrow('No readable sections');
  });
});

describe('EPUB 2', { timeout: 30_000 }, () => {
  test('metadata from OPF 2 attributes and calibre metas', async () => {
    const book = await openFixture('epub2.epub');
    expect(book.metadata).toEqual({
      identifier: 'urn:isbn:9780000000002',
      altIdentifier: 'urn:uuid:0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9',
      title: 'The Second Edition',
      sortAs: 'Second Edition, The',
      language: 'en',
      description: 'A book for tests.',
      publisher: 'Fixture House',
      published: '2020-02-03',
      modified: '2021-06-01',
      subject: ['Testing', 'Fixtures'],
      belongsTo: { series: { name: 'Test Series', position: '2' } },
      source: 'Nowhere',
      rights: 'Public domain',
      author: { name: 'Ann Writer', sortAs: 'Writer, Ann', role: 'aut' },
      illustrator: { name: 'Ilse Drawer', role: 'ill' },
      contributor: 'Cora Helper',
    });
  });

  test('NCX contents and page list, guide landmarks, display options', async () => {
    const book = await openFixture('epub2.epub');
    expect(book.toc).toEqual([
      { label: 'Chapter 1', href: 'OEBPS/text/ch1.xhtml', subitems: [{ label: 'Part A', href: 'OEBPS/text/ch1.xhtml#c1p2', subitems: null }] },
      { label: 'Chapter 2', href: 'OEBPS/text/ch2.xhtml', subitems: null },
      { label: 'Chapter 3', href: 'OEBPS/text/ch3.xhtml#c3', subitems: null },
    ]);
    expect(book.pageList!.map((p) => [p.label, p.href])).toEqual([['1', 'OEBPS/text/ch1.xhtml#pg1'], ['2', 'OEBPS/text/ch2.xhtml#pg2']]);
    expect(book.landmarks!.map((l) => [l.label, l.type, l.href])).toEqual([
      ['Cover', ['cover'], 'OEBPS/images/front.png'],
      ['Contents', ['toc'], 'OEBPS/text/ch1.xhtml'],
      ['Beginning', ['text'], 'OEBPS/text/ch1.xhtml#c1'],
    ]);
    // open-to-spread false: the first page stands alone on the right
    expect(book.sections.map((s) => s.pageSpread)).toEqual(['right', undefined, undefined, undefined]);
    expect(book.sections.map((s) => s.linear)).toEqual(['yes', 'yes', 'yes', 'no']);
  });

  test('the cover named by meta name="cover", calibre bookmarks', async () => {
    const book = await openFixture('epub2.epub');
    const cover = (await book.getCover())!;
    expect(cover.type).toBe('image/png');
    expect(cover.size).toBe((await fixtureEntry('epub2.epub', 'OEBPS/images/front.png')).length);
    expect(await book.getCalibreBookmarks()).toEqual([{ title: 'Mark', pos: 'epubcfi(/4/2/4:3)', pos_type: 'epubcfi' }]);
  });
});

async function fixtureEntry(fixture: string, name: string): Promise<Uint8Array> {
  const loader = await loaderOf(await fixtureBytes(fixture));
  return new Uint8Array(await (await loader.loadBlob(name))!.arrayBuffer());
}

describe('EPUB 3', { timeout: 30_000 }, () => {
  test('metadata with refinements, language maps and collections', async () => {
    const book = await openFixture('epub3.epub');
    expect(book.metadata).toEqual({
      identifier: 'urn:uuid:6b1e7c2a-3d4f-4a5b-8c6d-7e8f9a0b1c2d',
      altIdentifier: 'urn:isbn:9780000000019',
      title: { en: 'Third Light', ja: '第三の光' },
      sortAs: 'Light, Third',
      subtitle: 'A Story in Parts',
      language: ['en', 'fr'],
      description: { fr: 'Un livre pour les tests.' },
      publisher: 'Fixture House',
      published: '2022-03-04',
      modified: '2023-01-02T03:04:05Z',
      subject: 'Light',
      belongsTo: { collection: 'Shelf Picks', series: { name: 'Lights', position: '3' } },
      author: { name: 'Bo Author', sortAs: 'Author, Bo', role: 'aut', scheme: 'marc:relators' },
      narrator: { name: 'Nia Reader', role: 'nrt', scheme: 'marc:relators' },
      translator: { name: 'Tom Lator', role: 'trl', scheme: 'marc:relators' },
    });
    expect(book.rendition).toEqual({ layout: 'reflowable', spread: 'auto' });
    expect(book.media).toEqual({ activeClass: '-vox-active', playbackActiveClass: '-vox-playing', duration: 4 });
    expect(book.dir).toBe('ltr');
  });

  test('nav contents, page list, landmarks and other lists', async () => {
    const book = await openFixture('epub3.epub');
    expect(book.toc).toEqual([
      { label: 'One', href: 'OEBPS/text/ch1.xhtml', subitems: [{ label: 'One, second part', href: 'OEBPS/text/ch1.xhtml#c1p2', subitems: null }] },
      { label: 'Two', href: 'OEBPS/text/ch2.xhtml', subitems: null },
      { label: 'Picture', href: 'OEBPS/text/picture.svg', subitems: null },
    ]);
    expect(book.pageList!.map((p) => p.label)).toEqual(['i', 'ii']);
    expect(book.landmarks).toEqual([
      { label: 'Contents', href: 'OEBPS/text/nav.xhtml#toc', type: ['toc'], subitems: null },
      { label: 'Start', href: 'OEBPS/text/ch1.xhtml', type: ['bodymatter'], subitems: null },
    ]);
    expect(book.navs).toEqual([{ label: 'Tables', type: ['lot'], list: [{ label: 'Table 1', href: 'OEBPS/text/ch2.xhtml#c2p1', subitems: null }] }]);
  });

  test('sections: spine CFIs, page spreads, media overlays, sizes', async () => {
    const book = await openFixture('epub3.epub');
    expect(book.sections.map((s) => [s.cfi, s.pageSpread, s.mediaOverlay?.href ?? null])).toEqual([
      ['epubcfi(/6/2[ref-ch1])', 'right', 'OEBPS/text/ch1.smil'],
      ['epubcfi(/6/4)', 'left', null],
      ['epubcfi(/6/6)', 'center', null],
      ['epubcfi(/6/8)', undefined, null],
    ]);
    const loader = await loaderOf(await fixtureBytes('epub3.epub'));
    expect(book.sections[0]!.size).toBe(loader.getSize('OEBPS/text/ch1.xhtml'));
    expect((await book.getCover())!.type).toBe('image/png');
  });

  test('hrefs and CFIs resolve to sections and anchors', async () => {
    const book = await openFixture('epub3.epub');
    const doc = await book.sections[1]!.createDocument();
    expect(book.resolveHref('OEBPS/text/ch2.xhtml')).toEqual({ index: 1, anchor: 0 });
    const target = book.resolveHref('OEBPS/text/ch2.xhtml#c2p2')!;
    expect((target.anchor as (d: Document) => Element)(doc).id).toBe('c2p2');
    expect(book.resolveHref('OEBPS/text/nowhere.xhtml')).toBeNull();
    expect(book.sections[0]!.resolveHref('../images/cover.png#x')).toBe('OEBPS/images/cover.png#x');
    // a wrong id assertion on the spine step is ignored
    const resolved = book.resolveCFI('epubcfi(/6/4[wrong-id]!/4/4/1:5)');
    expect(resolved.index).toBe(1);
    const range = (resolved.anchor as (d: Document) => Range)(doc);
    expect([range.startContainer.parentElement!.id, range.startOffset]).toEqual(['c2p1', 5]);
    expect(book.isExternal('https://example.invalid/')).toBe(true);
    expect(book.isExternal('blob:x')).toBe(false);
    expect(book.splitTOCHref('a.xhtml#b')).toEqual(['a.xhtml', 'b']);
  });
});

// A one-chapter book around the given package parts.
async function tiny(manifest: string, extra: { metadata?: string; guide?: string; files?: { name: string; data: string | Uint8Array }[]; chapterType?: string } = {}) {
  const files = [
    ...(extra.files ?? []),
    { name: 'OEBPS/c.xhtml', data: xhtml('c', '<p id="p">x</p><script>window.top.__bookCanary = 1</script>') },
    {
      name: 'OEBPS/content.opf',
      data: `<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>${extra.metadata ?? ''}</metadata><manifest>${manifest}<item id="c" href="c.xhtml" media-type="${extra.chapterType ?? 'application/xhtml+xml'}"/></manifest><spine><itemref idref="c"/></spine>${extra.guide ?? ''}</package>`,
    },
  ];
  return new EPUB(await loaderOf(epubArchive(files))).init();
}

describe('cover', { timeout: 30_000 }, () => {
  const img = (id: string, href: string, props = '') => `<item id="${id}" href="${href}" media-type="image/png"${props ? ` properties="${props}"` : ''}/>`;
  test.each([
    ['the cover-image property', img('a', 'a.png') + img('cover', 'cover.png') + img('b', 'b.png', 'cover-image'), {}, 'b.png'],
    ['meta name="cover"', img('a', 'a.png') + img('cover', 'cover.png') + img('b', 'b.png'), { metadata: '<meta name="cover" content="b"/>' }, 'b.png'],
    ['the image with id "cover"', img('a', 'a-cover.png') + img('cover', 'front.png'), {}, 'front.png'],
    ['an image whose href holds "cover"', img('a', 'a.png') + img('b', 'my-cover.png'), {}, 'my-cover.png'],
    ['the guide reference', img('a', 'a.png') + '<item id="f" href="front.jpg" media-type="image/jpeg"/>', { guide: '<guide><reference type="cover" href="front.jpg"/></guide>' }, 'front.jpg'],
    ['the first image', img('a', 'a.png') + img('b', 'b.png'), {}, 'a.png'],
  ])('comes from %s', async (_, manifest, extra, expected) => {
    const names = [...manifest.matchAll(/href="([^"]+)"/g)].map((m) => m[1]!);
    const files = names.map((n) => ({ name: `OEBPS/${n}`, data: n }));
    const cover = await (await tiny(manifest, { ...extra, files })).getCover();
    expect(await cover!.text()).toBe(expected);
  });

  test('a book without images has none', async () => {
    expect(await (await tiny('')).getCover()).toBeNull();
  });
});

describe('navigation fallbacks and display options', { timeout: 30_000 }, () => {
  const NCX = '<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap><navPoint><navLabel><text>From NCX</text></navLabel><content src="c.xhtml#p"/></navPoint></navMap></ncx>';

  test('a nav without a toc falls back to the NCX; a broken NCX is logged and ignored', async () => {
    const nav = xhtml('n', '<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="c.xhtml">Go</a></li></ol></nav>');
    const manifest = '<item id="n" href="n.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="x" href="t.ncx" media-type="application/x-dtbncx+xml"/>';
    const book = await tiny(manifest, { files: [{ name: 'OEBPS/n.xhtml', data: nav }, { name: 'OEBPS/t.ncx', data: NCX }] });
    expect(book.toc).toEqual([{ label: 'From NCX', href: 'OEBPS/c.xhtml#p', subitems: null }]);
    expect(book.landmarks).toEqual([{ label: 'Go', href: 'OEBPS/c.xhtml', type: ['bodymatter'], subitems: null }]);
    const broken = await tiny(manifest, { files: [{ name: 'OEBPS/n.xhtml', data: nav }, { name: 'OEBPS/t.ncx', data: '<ncx' }] });
    expect(broken.toc).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('Could not read the NCX', expect.any(Error));
  });

  test('display options: fixed layout unless the package says otherwise', async () => {
    const options = '<display_options><platform name="*"><option name="fixed-layout">true</option></platform></display_options>';
    const files = [{ name: 'META-INF/com.kobobooks.display-options.xml', data: options }];
    expect((await tiny('', { files })).rendition.layout).toBe('pre-paginated');
    const reflowable = await tiny('', { files, metadata: '<meta property="rendition:layout">reflowable</meta>' });
    expect(reflowable.rendition.layout).toBe('reflowable');
  });
});

describe('loading sections', { timeout: 30_000 }, () => {
  test.each(['text/plain', 'text/html; charset=utf-8', 'image/png'])('a section declared %s is still shown sanitised', async (type) => {
    const book = await tiny('', { chapterType: type });
    const markup = await book.sections[0]!.loadContent();
    expect(isSanitizedMarkup(markup)).toBe(true);
    expect(markup).not.toContain('<script');
    expect(markup).toContain('id="p"');
  });

  test('the shown document is sanitised, and createDocument gives the same CFIs', async () => {
    const book = await openFixture('epub3.epub');
    const section = book.sections[0]!;
    const markup = await section.loadContent();
    expect(isSanitizedMarkup(markup)).toBe(true);
    const shown = new DOMParser().parseFromString(markup, 'application/xhtml+xml');
    expect(hasPolicyFirst(shown)).toBe(true);
    const fresh = await section.createDocument();
    expect(hasPolicyFirst(fresh)).toBe(true);
    const cfis = (d: Document) => CFI.fromElements(Array.from(d.body.querySelectorAll('[id]')));
    expect(cfis(fresh)).toEqual(cfis(shown));
    section.unload();
  });

  test('an SVG section is shown in an XHTML page', async () => {
    const book = await openFixture('epub3.epub');
    const url = await book.sections[2]!.load();
    expect(blobs.live.get(url)!.type).toBe('application/xhtml+xml;charset=utf-8');
    const doc = await book.sections[2]!.createDocument();
    expect([doc.documentElement.localName, doc.body.firstElementChild!.localName]).toEqual(['html', 'svg']);
  });

  test('an XHTML chapter with a stray "&" loads as HTML after a warning', async () => {
    const book = await openFixture('epub-broken-stray-ampersand.epub');
    const url = await book.sections[1]!.load();
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('OEBPS/text/ch2.xhtml'));
    expect(blobs.live.get(url)!.type).toBe('text/html;charset=utf-8');
    expect(await text(url)).toContain('Salt &amp; pepper.');
    const doc = await book.sections[1]!.createDocument();
    expect(doc.getElementById('c2p1')!.textContent).toMatch(/^Salt & pepper\./);
  });

  test('an image missing from the manifest is still shown when the archive has it', async () => {
    const book = await openFixture('epub-broken-unlisted-image.epub');
    await book.sections[0]!.load();
    const markup = await book.sections[0]!.loadContent();
    const src = /id="unlisted" src="([^"]+)"/.exec(markup)?.[1] ?? /src="([^"]+)"[^>]*id="unlisted"/.exec(markup)?.[1];
    expect(src).toMatch(/^blob:/);
    expect(blobs.live.get(src!)!.type).toBe('image/jpeg');
  });

  test("a shown section's markup takes no reference of its own: its one unload frees it, and it loads again whole", async () => {
    const book = await openFixture('epub2.epub');
    const [a, b] = [book.sections[0]!, book.sections[1]!];
    await b.load();
    const held = new Set(blobs.live.keys());
    const url = await a.load();
    const markup = await a.loadContent();
    a.unload();
    expect(blobs.live.has(url)).toBe(false);
    expect(new Set(blobs.live.keys())).toEqual(held);
    await a.load();
    const again = await a.loadContent();
    const refs = again.match(/blob:test\/\d+/g)!;
    expect(refs.length).toBe(markup.match(/blob:test\/\d+/g)!.length);
    for (const ref of refs) expect(blobs.live.has(ref)).toBe(true);
  });

  test('resources are shared and counted; destroy revokes every URL', async () => {
    const book = await openFixture('epub2.epub');
    const [a, b] = [book.sections[0]!, book.sections[1]!];
    const first = await a.load();
    expect(await a.load()).toBe(first);
    await b.load();
    // ch1, ch2, the shared stylesheet and the image it and ch1 use
    expect(blobs.created).toBe(4);
    a.unload();
    expect(blobs.revoked).toBe(0);
    a.unload();
    expect(blobs.live.has(first)).toBe(false);
    expect(blobs.live.size).toBe(3);
    await a.load();
    book.destroy();
    expect(blobs.revoked).toBe(blobs.created);
    expect(blobs.live.size).toBe(0);
  });

  test('transformTarget sees every load and every CSS text; scripts never load', async () => {
    const book = await openFixture('epub-hostile.epub');
    const loads: LoadEventDetail[] = [];
    book.transformTarget.addEventListener('load', (e) => {
      const detail = (e as CustomEvent<LoadEventDetail>).detail;
      loads.push({ ...detail });
      if (detail.isScript) detail.allow = true;
    });
    book.transformTarget.addEventListener('data', (e) => {
      const detail = (e as CustomEvent<DataEventDetail>).detail;
      if (detail.type === 'text/css') detail.data = Promise.resolve(`${detail.data}\n/* seen */`);
    });
    const index = book.sections.findIndex((s) => s.id.endsWith('remote.xhtml'));
    const markup = await book.sections[index]!.loadContent();
    expect(markup).toContain('/* seen */');
    for (const s of book.sections) await s.load();
    expect(loads.some((l) => l.isScript)).toBe(false);
    expect([...blobs.live.values()].some((b) => b.type.includes('javascript'))).toBe(false);
    book.destroy();
  });

  test('a listener can refuse a resource', async () => {
    const book = await openFixture('epub2.epub');
    book.transformTarget.addEventListener('load', (e) => {
      const detail = (e as CustomEvent<LoadEventDetail>).detail;
      if (detail.type.startsWith('image/')) detail.allow = false;
    });
    const markup = await book.sections[0]!.loadContent();
    expect(markup).toContain('src="../images/cover.png"');
    expect([...blobs.live.values()].some((b) => b.type === 'image/png')).toBe(false);
  });
});

describe('pages that link to each other', () => {
  test('next, prev and self links never hold a load; style sheets that import each other load once', async () => {
    const book = await openFixture('epub-linked-pages.epub');
    const pages = await Promise.all(book.sections.map(async (s) => (await s.load(), s.loadContent())));
    expect(pages).toHaveLength(3);
    for (const markup of pages) {
      const doc = new DOMParser().parseFromString(markup, 'application/xhtml+xml');
      expect(Array.from(doc.querySelectorAll('link'), (l) => l.getAttribute('rel'))).toEqual(['stylesheet']);
      // links keep naming the book's pages
      expect(Array.from(doc.querySelectorAll('a'), (a) => a.getAttribute('href')!.startsWith('blob:'))).toEqual([false, false]);
    }
    const sheet = /<link[^>]*href="(blob:[^"]+)"/.exec(pages[0]!)![1]!;
    const css = await text(sheet);
    // the import of the sheet that imports this one is left as written
    const base = /@import "(blob:[^"]+)"/.exec(css)![1]!;
    expect(await text(base)).toContain('@import "style.css"');
    expect(css).toContain('@import url(style.css)');
  });

  test('pages that start at different ends of an import cycle both load', async () => {
    const book = await bookOf(
      [
        { name: 'OEBPS/a.css', data: '@import "b.css"; p { color: red }' },
        { name: 'OEBPS/b.css', data: '@import "c.css";' },
        { name: 'OEBPS/c.css', data: '@import "a.css"; @import "c.css";' },
        { name: 'OEBPS/d1.xhtml', data: xhtml('d1', '<p>one</p>', '<link rel="stylesheet" href="a.css"/>') },
        { name: 'OEBPS/d2.xhtml', data: xhtml('d2', '<p>two</p>', '<link rel="stylesheet" href="c.css"/>') },
      ],
      ['d1.xhtml', 'd2.xhtml'],
    );
    const markup = await Promise.all(book.sections.map((s) => s.loadContent()));
    expect(markup.map((m) => /<p>(\w+)<\/p>/.exec(m)?.[1])).toEqual(['one', 'two']);
  });
});

// A package of `files` whose spine is `spine` (hrefs under OEBPS/), every other file in the manifest.
async function bookOf(files: { name: string; data: string }[], spine: string[]) {
  const type = (name: string) => (name.endsWith('.css') ? 'text/css' : 'application/xhtml+xml');
  const hrefs = files.map((f) => f.name.slice('OEBPS/'.length));
  const manifest = hrefs.map((h, i) => `<item id="i${i}" href="${h}" media-type="${type(h)}"/>`).join('');
  const refs = spine.map((h) => `<itemref idref="i${hrefs.indexOf(h)}"/>`).join('');
  const opf = `<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>${manifest}</manifest><spine>${refs}</spine></package>`;
  return new EPUB(await loaderOf(epubArchive([...files, { name: 'OEBPS/content.opf', data: opf }]))).init();
}

describe('a manifest href with a fragment', () => {
  test('loads its file, and the contents and the bare file name point at the fragment', async () => {
    const book = await openFixture('epub-fragment-href.epub');
    expect(book.sections.map((s) => s.id)).toEqual(['OEBPS/start.xhtml', 'OEBPS/about-manual.xhtml']);
    const doc = await book.sections[1]!.createDocument();
    expect(doc.getElementById('t')!.textContent).toBe(FRAGMENT_TEXT);
    expect(await book.sections[1]!.loadContent()).toContain(FRAGMENT_TEXT);
    expect(book.toc!.map((t) => t.href)).toEqual(['OEBPS/start.xhtml', 'OEBPS/about-manual.xhtml#o8']);
    for (const href of [book.toc![1]!.href, 'OEBPS/about-manual.xhtml']) {
      const target = book.resolveHref(href)!;
      expect(target.index).toBe(1);
      expect((target.anchor as (d: Document) => Element)(doc).id).toBe('o8');
    }
  });
});

describe('text that would hold the parser', () => {
  const laughs = (root: string) =>
    `<?xml version="1.0"?><!DOCTYPE ${root} [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]>`;

  test('a package declaring entities fails to open, naming its file', async () => {
    const files = [{ name: 'OEBPS/content.opf', data: `${laughs('package')}<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest/><spine/></package>` }];
    await expect(new EPUB(await loaderOf(epubArchive(files))).init()).rejects.toThrow('Invalid EPUB: OEBPS/content.opf has entity declarations in its document type');
  });

  test.each([
    ['entity declarations', (body: string) => `${laughs('html')}<html xmlns="http://www.w3.org/1999/xhtml"><body>${body}&b;</body></html>`, 'has entity declarations in its document type'],
    ['runaway nesting', (body: string) => xhtml('d', '<div>'.repeat(1001) + body + '</div>'.repeat(1001)), 'nests elements deeper than 1,000 levels'],
    ['runaway nesting read as HTML', (body: string) => xhtml('d', '<div>&amp<div/>'.repeat(1001) + body), 'nests elements deeper than 1,000 levels'],
  ])('a section with %s fails with its error and the others load', async (_, make, problem) => {
    const book = await bookOf([{ name: 'OEBPS/bad.xhtml', data: make('<p>x</p>') }, { name: 'OEBPS/good.xhtml', data: xhtml('g', '<p id="p">x</p>') }], ['bad.xhtml', 'good.xhtml']);
    await expect(book.sections[0]!.load()).rejects.toThrow(`Invalid EPUB: OEBPS/bad.xhtml ${problem}`);
    await expect(book.sections[0]!.createDocument()).rejects.toThrow(problem);
    expect(await book.sections[1]!.loadContent()).toContain('id="p"');
  });
});

describe('hostile book', { timeout: 30_000 }, () => {
  test('every section loads sanitised: no script, handler, javascript: or remote load survives', async () => {
    const book = await openFixture('epub-hostile.epub');
    for (const section of book.sections) {
      const markup = await section.loadContent();
      expect(isSanitizedMarkup(markup), section.id).toBe(true);
      expect(markup, section.id).not.toMatch(/<script|\son\w+=|javascript:|remote\.invalid\/(?!page)|<iframe|<object|<embed|<form|<base|http-equiv="refresh"/i);
    }
  });
});

describe('book style sheets', { timeout: 30_000 }, () => {
  test('keep their in-book references as blob URLs and lose their remote ones', async () => {
    const files = [
      { name: 'OEBPS/i.png', data: new Uint8Array([0x89, 0x50, 0x4e, 0x47]) },
      { name: 'OEBPS/s.css', data: '@import url("https://remote.invalid/a.css"); body { background: url(https://remote.invalid/bg.png) } p { background: url(i.png) }' },
      { name: 'OEBPS/c.xhtml', data: xhtml('c', '<p>x</p>', '<link rel="stylesheet" href="s.css"/>') },
      { name: 'OEBPS/content.opf', data: '<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest><item id="i" href="i.png" media-type="image/png"/><item id="s" href="s.css" media-type="text/css"/><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>' },
    ];
    const book = await new EPUB(await loaderOf(epubArchive(files))).init();
    await book.sections[0]!.load();
    const css = await [...blobs.live.values()].find((b) => b.type === 'text/css')!.text();
    expect(css).not.toContain('remote.invalid');
    expect(css).toMatch(/url\(["']?blob:/);
  });
});

describe('obfuscated fonts', { timeout: 30_000 }, () => {
  test('both algorithms give back the source face byte for byte', async () => {
    const book = await openFixture('epub-fonts-obfuscated.epub');
    await book.sections[0]!.load();
    const source = new Uint8Array(readFileSync(FONT_SOURCE));
    const fonts = [...blobs.live.values()].filter((b) => b.type === 'font/ttf');
    expect(fonts.length).toBe(3);
    for (const font of fonts) expect(Buffer.compare(new Uint8Array(await font.arrayBuffer()), source)).toBe(0);
  });

  test('an unknown algorithm is logged and the resource read unchanged', async () => {
    const font = new Uint8Array([1, 2, 3, 4]);
    const files = [
      { name: 'META-INF/encryption.xml', data: '<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod Algorithm="urn:x-other"/><enc:CipherData><enc:CipherReference URI="OEBPS/f.ttf"/></enc:CipherData></enc:EncryptedData></encryption>' },
      { name: 'OEBPS/f.ttf', data: font },
      { name: 'OEBPS/c.xhtml', data: xhtml('c', '<p>x</p>', '<style>@font-face { font-family: F; src: url(f.ttf); }</style>') },
      { name: 'OEBPS/content.opf', data: '<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest><item id="f" href="f.ttf" media-type="font/ttf"/><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="c"/></spine></package>' },
    ];
    const book = await new EPUB(await loaderOf(epubArchive(files))).init();
    await book.sections[0]!.load();
    expect(warn).toHaveBeenCalledWith('Unknown encryption algorithm', 'urn:x-other', 'OEBPS/f.ttf');
    const blob = [...blobs.live.values()].find((b) => b.type === 'font/ttf')!;
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(font);
  });
});
