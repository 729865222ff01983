// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { balanceAt, cutTextNearWords, cutTextToSpec } from './cut.ts';
import { AUTO_SKIP_RULES, getActiveSkipRules } from './rules.ts';
import { extractSectionTextWithSkips, filterSkippedText, originalOffsetOf } from './skips.ts';
import { rangeFromTextOffset, sectionPlainText, SECTION_TERMINATOR, walkSectionText } from './walk.ts';

const parse = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');
const rules = (...names: string[]) => getActiveSkipRules({ ssmlRulesName: names });

describe('the section walk', () => {
  it.each([
    ['block starts are spaced', '<h1>Title</h1><p>One <em>two</em></p><p>Three</p>', 'Title One two Three'],
    ['blank nodes add nothing; inline first children no space', '<p>\n  </p><p><span>a</span><span>b</span></p>', 'ab'],
    ['script, style and noscript are not read', '<p>a<script>x()</script><style>p{}</style><noscript>n</noscript>b</p>', 'ab'],
    ['inline translations are not read', '<p>Hello<span data-translation="yes">Bonjour</span></p><p data-translation-retry="yes">x</p>', 'Hello'],
    ['a marked line break ends its parent', '<p>one<br data-translation="yes">gone</p><p>two</p>', 'one two'],
    ['links are blocks', '<p>see<a href="#">here</a></p>', 'see here'],
  ])('%s', (_, body, text) => {
    expect(walkSectionText(parse(body)).text).toBe(text);
  });

  it('counts text before a start, and a range maps offsets back onto the same nodes', () => {
    const doc = parse('<p>First para.</p><p>Second <b>bold</b> para.</p>');
    const node = doc.querySelectorAll('p')[1]!.firstChild!;
    const { text, rangeStartIndex } = sectionPlainText(doc, { container: node, offset: 3 });
    expect(text).toBe(`First para. Second bold para.${SECTION_TERMINATOR}`);
    expect(text.slice(rangeStartIndex)).toMatch(/^ond bold/);
    // An element start begins at its child.
    expect(sectionPlainText(doc, { container: doc.body, offset: 1 }).rangeStartIndex).toBe(text.indexOf('Second'));
    for (const [offset, length] of [[0, 5], [12, 6], [19, 4], [12, 17]] as const) {
      expect(rangeFromTextOffset(doc, offset, length)!.toString().replace(/\s+/g, ' ')).toBe(text.slice(offset, offset + length).replace(/^ | $/g, ''));
    }
    expect(rangeFromTextOffset(doc, 500, 3)).toBeNull();
  });
});

describe('the skip rules', () => {
  const address = AUTO_SKIP_RULES.find((r) => r.name === 'links')!.pattern!;
  const found = (text: string) => [...text.matchAll(new RegExp(address.source, 'gi'))].map((m) => m[0]);

  it.each([
    ['see https://example.com/a?b=1 now', ['https://example.com/a?b=1']],
    ['http：／／例.com is not a domain, www.site.org:8080/x is', ['www.site.org:8080/x']],
    ['ip http://192.168.0.1:80/p，下一句', ['http://192.168.0.1:80/p']],
    ['访问example.cn。然后', ['example.cn']],
    ['mail user@mail.example.com', ['mail.example.com']],
    ['no dots here and 3.14 is a number', []],
    ['a.b is too short a top label but a.bc is not', ['a.bc']],
  ])('web addresses in %j', (text, expected) => {
    expect(found(text)).toEqual(expected);
  });

  it('only the listed rules are active, in table order', () => {
    expect(rules('braces', 'tables', 'unknown').map((r) => r.name)).toEqual(['tables', 'braces']);
    expect(getActiveSkipRules(undefined)).toEqual([]);
  });

  it('a table-only section keeps just its terminator spoken and the table as a segment', () => {
    const doc = parse('<table><tr><td>A</td><td>1</td></tr></table>');
    const section = extractSectionTextWithSkips(doc, 4, rules('tables'));
    const filtered = filterSkippedText(section.originalText, section.skipRanges, 4);
    expect(filtered.text).toBe(SECTION_TERMINATOR);
    expect(filtered.segments).toEqual([expect.objectContaining({ text: 'A1', ruleName: 'tables', source: 'skipNames', filteredInsertOffset: 0, id: '4:0:2:tables' })]);
  });

  it('a parenthesised aside goes, both spaces stay, and one segment records where', () => {
    const doc = parse('<p>He said (quietly) hello.</p>');
    const section = extractSectionTextWithSkips(doc, 0, rules('parentheses'));
    const filtered = filterSkippedText(section.originalText, section.skipRanges, 0);
    expect(filtered.text).toBe(`He said  hello.${SECTION_TERMINATOR}`);
    expect(filtered.segments).toEqual([expect.objectContaining({ text: '(quietly)', filteredInsertOffset: 8, source: 'pattern' })]);
    expect(originalOffsetOf(filtered, 9)).toBe(section.originalText.indexOf('hello'));
  });

  it('merges touching ranges of several rules, trims the lead, and reads an overlong remark (J5)', () => {
    const doc = parse(`\n  <p>x [one]{two} y <a href="#">link</a>(z)</p><p>(${'long '.repeat(250)}) end</p>`);
    const section = extractSectionTextWithSkips(doc, 1, rules('links', 'brackets', 'braces', 'parentheses'));
    expect(section.leadingTrim).toBe(0);
    const spans = section.skipRanges.map((r) => [section.originalText.slice(r.originalStartOffset, r.originalEndOffset), r.ruleName, r.source]);
    expect(spans).toEqual([
      ['[one]{two}', 'brackets,braces', 'pattern'],
      [' link(z)', 'links,parentheses', 'pattern'],
    ]);
  });
});

describe('the cuts', () => {
  // Sentences start with a capital: the segmenter reads ". word" as one sentence.
  const sentence = (words: number) => `Word${' word'.repeat(words - 1)}.`;

  it('cuts 90/90/90/30 words at 180 for a target of 200', () => {
    const text = [sentence(90), sentence(90), sentence(90), sentence(30)].join(' ');
    expect(cutTextNearWords(text, 200, 'en')).toBe(`${sentence(90)} ${sentence(90)} `);
  });

  it('returns a short text whole, and cuts a sentence-less text after the target words', () => {
    expect(cutTextNearWords('Only this. And that.', 200, 'en')).toBe('Only this. And that.');
    expect(cutTextNearWords(`${'w '.repeat(3000)}`, 10, 'en')).toBe(`${'w '.repeat(9)}w`);
  });

  it('moves a cut inside a quotation to the next sentence end after it', () => {
    const text = `${sentence(150)} “${sentence(60)} ${sentence(30)}” ${sentence(20)} ${sentence(100)}`;
    const cut = cutTextNearWords(text, 200, 'en');
    // 210 words is nearest, but inside the quotation; the end after its closing mark is taken.
    expect(cut).toBe(`${sentence(150)} “${sentence(60)} ${sentence(30)}” `);
  });

  it('keeps apostrophes from opening quotations, and a stray closing mark unbalances the rest', () => {
    expect(balanceAt("don't 'q' it's", [5, 9, 14])).toEqual([true, true, true]);
    expect(balanceAt('a) b. c.', [5, 8])).toEqual([false, false]);
  });

  it('never splits a surrogate pair at the 5000-character limit', () => {
    const text = `${'a'.repeat(4999)}😀${'b'.repeat(100)}`;
    const cut = cutTextNearWords(text, 10_000, 'en');
    expect(cut.length).toBe(4999);
  });

  it('a character record picks the balanced end nearest its target', () => {
    const zh = (n: number) => '字'.repeat(n - 1) + '。';
    expect(cutTextToSpec(zh(780) + zh(50) + zh(370), { unit: 'character', targetLength: 800, maxLength: 1000 }, 'zh')).toHaveLength(780);
    const whole = zh(950);
    expect(cutTextToSpec(whole, { unit: 'character', targetLength: 800, maxLength: 1000 }, 'zh')).toBe(whole);
    // No end within the maximum: the hard cut, moved back out of an open quotation.
    const open = `${'字'.repeat(900)}「${'字'.repeat(300)}」`;
    expect(cutTextToSpec(open, { unit: 'character', targetLength: 800, maxLength: 1000 }, 'zh')).toHaveLength(900);
    // An open mark from the first character on: the hard cut stands rather than nothing.
    expect(cutTextToSpec(`「${'字'.repeat(1200)}`, { unit: 'character', targetLength: 800, maxLength: 1000 }, 'zh')).toHaveLength(1000);
  });

  it('a word record measures in words', () => {
    const text = [sentence(30), sentence(30), sentence(30)].join(' ');
    expect(cutTextToSpec(text, { unit: 'word', targetLength: 50, maxLength: 70 }, 'en')).toBe(`${sentence(30)} ${sentence(30)}`);
  });
});

describe('the rules’ finders', () => {
  // Seeded strings over the characters the patterns care about.
  function tricky(seed: number, length: number): string {
    const alphabet = ['a', 'b', 'Z', '1', '.', '-', ':', '：', '/', '／', '?', ' ', '\n', 'h', 'http', 'https://', 'www.', '(', ')', '（', '）', '[', ']', '【', '】', '{', '}', 'com', '，', '"'];
    let x = seed;
    let out = '';
    while (out.length < length) {
      x = (x * 1103515245 + 12345) % 2 ** 31;
      out += alphabet[x % alphabet.length];
    }
    return out;
  }

  it.each(AUTO_SKIP_RULES.filter((r) => r.findMatches).map((r) => [r.name, r] as const))('%s finds exactly what its pattern finds', (_, rule) => {
    const texts = [
      'see https://a.bc/x and (one (two) three) [a] b] c[d] {x}y} {z',
      'a.a.a.a.a.com b.c x.y.zz http://1.2.3.4:8080/p?q 【注】【x【y】',
      ...Array.from({ length: 60 }, (_, i) => tricky(i + 1, 400)),
    ];
    for (const text of texts) {
      const expected = [...text.matchAll(new RegExp(rule.pattern!.source, 'gi'))].map((m) => [m.index, m.index + m[0].length]);
      expect([...rule.findMatches!(text)], text).toEqual(expected);
    }
  });
});
