// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { textWalker } from '../text-walker/index.ts';
import { searchBook, searchMatcher, type SearchOptions } from './index.ts';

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
      records.push(typeof record === 'object' && 'hits' in record ? { ...record, hits: record.hits.length } : record);
    }
    const group = (index: number, cfis: string[]) => ({
      index,
      label: `S${index}`,
      hits: cfis.length,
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
