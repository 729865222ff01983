// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import * as CFI from '../epubcfi/index.ts';
import { sanitizedXhtmlDocument, sanitizedXhtmlOutline } from '../sanitize/index.ts';
import { textWalker } from '../text-walker/index.ts';
import { searchBook, searchMatcher, type BookSearchOptions, type BookTexts, type SearchOptions } from './index.ts';

const html = (body: string, lang = 'en') =>
  new DOMParser().parseFromString(`<html lang="${lang}"><body>${body}</body></html>`, 'text/html');

const hits = (body: string, query: string, options: SearchOptions = {}) =>
  [...searchMatcher(textWalker, options)(html(body), query)].map((hit) => hit.range.toString());

const exact = { matchCase: true, matchDiacritics: true };

describe('searchMatcher', () => {
  it.each<[string, string, string, SearchOptions, string[]]>([
    ['overlaps, simple search', 'aaa', 'aa', exact, ['aa', 'aa']],
    ['overlaps, segmented search', 'aaa', 'aa', {}, ['aa', 'aa']],
    ['case ignored', 'Word word WORD', 'word', {}, ['Word', 'word', 'WORD']],
    ['case matched', 'Word word WORD', 'word', { matchCase: true }, ['word']],
    ['case ignored, diacritics matched', 'Café cafe CAFÉ', 'café', { matchDiacritics: true }, ['Café', 'CAFÉ']],
    ['diacritics ignored', 'Café cafe résumé', 'cafe', {}, ['Café', 'cafe']],
    ['diacritics ignored both ways', 'resume', 'résumé', {}, ['resume']],
    ['whole words', 'cat concatenate cat.', 'cat', { matchWholeWords: true }, ['cat', 'cat']],
    ['parts of words', 'cat concatenate', 'cat', {}, ['cat', 'cat']],
    ['a combining accent stays with its letter', 'cafe\u0301s cafe', 'café', {}, ['cafe\u0301', 'cafe']],
    ['text outside ASCII', 'Ärger 北京欢迎你 欢迎', '欢迎', {}, ['欢迎', '欢迎']],
    ['white-space runs as one space', 'a  \n b', 'a b', {}, ['a  \n b']],
    ['format characters ignored', 'co\u00admpany', 'company', {}, ['co\u00admpany']],
    ['script and style skipped', '<script>var x</script><style>x{}</style><p>x</p>', 'x', {}, ['x']],
  ])('%s', (_name, body, query, options, expected) => {
    expect(hits(body, query, options)).toEqual(expected);
  });

  it.each([[''], ['   '], ['\u200b\u00ad'], [' \n\t']])('finds nothing for the blank query %j', (query) => {
    for (const options of [{}, exact, { matchWholeWords: true }]) expect(hits('a b  c', query, options)).toEqual([]);
  });

  // Text of plain ASCII is matched by an expression; one other character in
  // another node sends the same text through the segments.
  it.each<[string, SearchOptions, string]>([
    ['Section 20 section 200 SECTION  2000 sec-tion 2000', {}, 'section 2000'],
    ['a b  a\tb a\n\nb ab', {}, 'a b'],
    ['x ] y ^ z - w \\ v', {}, '^ z'],
    ['Word word WORD', { matchCase: true }, 'WORD'],
  ])('finds the same in plain ASCII as in any other text: %j', (text, options, inText) => {
    const matcher = searchMatcher(textWalker, options);
    const found = (strs: string[], query: string) =>
      [...matcher.text!({ strs, bodyLang: 'en', rootLang: null }, query)].filter((h) => h.startIndex === 0).map(({ startOffset, endOffset, excerpt }) => [startOffset, endOffset, excerpt.match]);
    for (const query of ['section 2000', 'Section', 'a b', ' b', 'a ', ']', '^ z', '- w', '\\', 'word', 'WORD', 'zz']) {
      const plain = found([text], query);
      expect(found([text, '\u00e9'], query), query).toEqual(plain);
      if (query === inText) expect(plain.length, query).toBeGreaterThan(0);
    }
  });

  it('answers one range across an inline element', () => {
    const doc = html('<p>hello <b>wor</b>ld</p>');
    for (const options of [{}, exact]) {
      const [hit, ...rest] = [...searchMatcher(textWalker, options)(doc, 'lo world')];
      expect(rest).toEqual([]);
      expect(hit!.range.startContainer.nodeValue).toBe('hello ');
      expect(hit!.range.startOffset).toBe(3);
      expect(hit!.range.endContainer.nodeValue).toBe('ld');
      expect(hit!.range.endOffset).toBe(2);
      expect(hit!.excerpt).toEqual({ pre: 'hel', match: 'lo world', post: '' });
    }
  });

  it('cuts excerpts to 50 characters with white space collapsed', () => {
    const before = 'x'.repeat(60);
    const doc = html(`<p>  start\n\n ${before} needle ${'y'.repeat(49)}</p>`);
    const [hit] = [...searchMatcher(textWalker, exact)(doc, 'needle')];
    expect(hit!.excerpt).toEqual({ pre: '…' + `${before} `.slice(-50), match: 'needle', post: ' ' + 'y'.repeat(49) + '…' });
    const [short] = [...searchMatcher(textWalker, exact)(html('<p>a needle b</p>'), 'needle')];
    expect(short!.excerpt).toEqual({ pre: 'a ', match: 'needle', post: ' b' });
    // A long run of white space far before the hit still collapses to one space.
    const spaced = html(`<p>a${' '.repeat(300)}${'b'.repeat(40)} needle</p>`);
    const [far] = [...searchMatcher(textWalker, exact)(spaced, 'needle')];
    expect(far!.excerpt.pre).toBe(`a ${'b'.repeat(40)} `);
  });

  it('takes the locale from the document and passes over one that is no locale', () => {
    const turkish = html('<p>KIZ kız</p>', 'tr');
    expect([...searchMatcher(textWalker, { matchDiacritics: true })(turkish, 'kız')].map((h) => h.range.toString())).toEqual(['KIZ', 'kız']);
    for (const options of [{}, { matchDiacritics: true }]) {
      expect([...searchMatcher(textWalker, options)(html('<p>word</p>', '%%'), 'word')]).toHaveLength(1);
    }
  });

  it('skips nodes the filter rejects', () => {
    const acceptNode = (node: Node) => ((node as Element).localName === 'aside' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT);
    expect(hits('<p>one</p><aside>one</aside>', 'one', { acceptNode })).toHaveLength(1);
  });
});

describe('searchBook', () => {
  const book = {
    sections: ['a x', 'none', 'x x', 'x'].map((text) => ({ id: text, load: () => '', size: 1, createDocument: () => html(`<p>${text}</p>`) })),
  };
  const matcher = searchMatcher(textWalker, {});
  const cfiOf = (index: number, range: Range) => `${index}:${range.startOffset}`;

  it('yields progress after each section, the groups with hits, then done', async () => {
    const records = [];
    for await (const record of searchBook(book, matcher, { query: 'x', cfiOf, labelOf: (i) => `S${i}` })) {
      records.push(record);
    }
    const group = (index: number, cfis: string[]) => ({
      index,
      label: `S${index}`,
      subitems: cfis.map((cfi) => ({ cfi, excerpt: expect.any(Object) })),
    });
    expect(records).toEqual([
      { progress: 0.25 },
      group(0, ['0:2']),
      { progress: 0.5 },
      { progress: 0.75 },
      group(2, ['2:0', '2:2']),
      { progress: 1 },
      group(3, ['3:0']),
      'done',
    ]);
  });

  it('passes over a section that cannot be read', async () => {
    const broken = { sections: [{ id: 0, load: () => '', size: 1, createDocument: () => Promise.reject(new Error('damaged')) }, book.sections[3]!] };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const records = [];
    for await (const record of searchBook(broken, matcher, { query: 'x', cfiOf })) records.push(record);
    warn.mockRestore();
    expect(records).toEqual([{ progress: 0.5 }, { progress: 1 }, expect.objectContaining({ index: 1 }), 'done']);
  });

  it('searches one section when asked', async () => {
    const records = [];
    for await (const record of searchBook(book, matcher, { query: 'x', index: 2, cfiOf })) records.push(record);
    expect(records).toEqual([
      { cfi: '2:0', excerpt: { pre: '', match: 'x', post: ' x' } },
      { cfi: '2:2', excerpt: { pre: 'x ', match: 'x', post: '' } },
      'done',
    ]);
  });
});

describe('searchBook over kept text', () => {
  const xhtml = (body: string, lang = 'en') =>
    new DOMParser().parseFromString(
      `<html xmlns="http://www.w3.org/1999/xhtml" lang="${lang}"><head><title>t</title></head><body>${body}</body></html>`,
      'application/xhtml+xml',
    );
  // the view's two ways of naming a hit, on section CFIs of its own
  const base = (i: number) => CFI.fake.fromIndex(i);
  const cfiOf = (i: number, range: Range) => CFI.joinIndir(base(i), CFI.fromRange(range));
  const textCfiOf = (i: number, start: CFI.Path, end: CFI.Path) => CFI.joinIndir(base(i), CFI.fromPaths(start, end));

  const run = async (docs: (() => Document)[], query: string, options: SearchOptions, extra: Partial<BookSearchOptions> = {}) => {
    const book = { sections: docs.map((createDocument, id) => ({ id, load: () => '', size: 1, createDocument })) };
    const records = [];
    for await (const record of searchBook(book, searchMatcher(textWalker, options), { query, cfiOf, ...extra })) records.push(record);
    return records;
  };

  it.each<[string, string[], string, SearchOptions]>([
    ['an inline element inside the hit', ['<p>hello <b>wor</b>ld, hello world</p>'], 'lo world', {}],
    ['elements with ids on the way', ['<div id="a"><p>x</p><p id="b">one <i>x</i> x</p></div><p>x</p>'], 'x', {}],
    ['text beside elements and comments', ['lead x<!-- note -->x tail<p>x</p>x<br/>x'], 'x', {}],
    ['script and style left out', ['<p>x<style>x{}</style>x</p><script>x</script>'], 'x', {}],
    ['overlapping, exact', ['<p>aaaa</p>', '<p>a<b>a</b>a</p>'], 'aa', exact],
    ['whole words', ['<p>cat concatenate <em>cat</em>.</p>'], 'cat', { matchWholeWords: true }],
    ['diacritics ignored', ['<p>Café <span>cafe</span> résumé</p>'], 'cafe', {}],
    ['the document language', ['<p>KIZ kız</p>'], 'kız', { matchDiacritics: true }],
    ['long excerpts cut', [`<p>${'x '.repeat(40)}<b>needle</b> ${'y '.repeat(40)}</p>`], 'needle', exact],
    ['several sections, some without hits', ['<p>none</p>', '<h1>Title</h1><p>Title again</p>', '<p/>'], 'title', {}],
  ])('%s: the same records as the document walk', async (_name, bodies, query, options) => {
    const lang = _name === 'the document language' ? 'tr' : 'en';
    const docs = bodies.map((body) => () => xhtml(body, lang));
    const walked = await run(docs, query, options);
    expect(walked.some((r) => typeof r === 'object' && 'subitems' in r)).toBe(true);
    const texts: BookTexts = new Map();
    // the first run reads the documents into `texts`, the second reads only the kept text
    expect(await run(docs, query, options, { texts, textCfiOf })).toEqual(walked);
    const unread = docs.map(() => () => {
      throw new Error('document read again');
    });
    expect(await run(unread, query, options, { texts, textCfiOf })).toEqual(walked);
    for (const i of docs.keys()) expect(await run(unread, query, options, { texts, textCfiOf, index: i })).toEqual(await run(docs, query, options, { index: i }));
  });

  it('keeps the text of a section only where allowed, and of none for a filtered search', async () => {
    const reads = [0, 0];
    const docs = [0, 1].map((i) => () => (reads[i]!++, xhtml(`<p>x${i}</p>`)));
    const texts: BookTexts = new Map();
    const keepText = (doc: Document) => doc.body.textContent !== 'x1';
    for (let round = 0; round < 2; round++) await run(docs, 'x', {}, { texts, textCfiOf, keepText });
    expect(reads).toEqual([1, 2]);
    const acceptNode = () => NodeFilter.FILTER_ACCEPT;
    await run(docs, 'x', { acceptNode }, { texts, textCfiOf, keepText });
    expect(reads).toEqual([2, 3]);
  });

  it("reads a section's outline where it has one, and its document where its source may not be kept", async () => {
    const markup = (body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;
    const parse = (body: string) => new DOMParser().parseFromString(markup(body), 'application/xhtml+xml');
    const bodies = ['<p>one <b>x</b></p><!-- c -->x<p id="kept">x x</p>', '<p id="not">x</p><script>x</script><p>x</p>'];
    const walked = await run(bodies.map((body) => () => sanitizedXhtmlDocument(parse(body))!), 'x', {});
    const sections = bodies.map((body, id) => ({
      id,
      load: () => '',
      size: 1,
      createDocument: () => Promise.reject(new Error('read whole')),
      createOutline: async (accept: (source: Document) => boolean) => {
        const source = parse(body);
        return accept(source) ? sanitizedXhtmlOutline(source, markup(body))! : sanitizedXhtmlDocument(source)!;
      },
    }));
    const texts: BookTexts = new Map();
    const keepText = (doc: Document) => !doc.getElementById('not');
    const records = [];
    for await (const record of searchBook({ sections }, searchMatcher(textWalker, {}), { query: 'x', cfiOf, texts, textCfiOf, keepText })) records.push(record);
    expect(records).toEqual(walked);
    expect([texts.has(0), texts.has(1)]).toEqual([true, false]);
  });

  it('remembers a section without a document', async () => {
    const texts: BookTexts = new Map();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let reads = 0;
    const broken = () => {
      reads++;
      throw new Error('damaged');
    };
    for (let round = 0; round < 2; round++) expect(await run([broken], 'x', {}, { texts, textCfiOf })).toEqual([{ progress: 1 }, 'done']);
    warn.mockRestore();
    expect(reads).toBe(1);
  });
});
