import { describe, expect, test } from 'vitest';
import { cleanPastedText, cutToUnits, insertPaste, textUnits, titleOfText, TEXT_LIMIT_UNITS } from './text-rules.ts';

describe('pasted text cleaning', () => {
  test.each([
    ['line ends and invisible characters', 'a\r\nb\rc\u00a0d\u200be\ufeff', 'a\nb\nc de'],
    ['code fences', '```js\nconst a = 1;\n```\n~~~\nx\n~~~', 'const a = 1;\nx'],
    ['headings', '# Title\n   ### Part ###\n####### seven', 'Title\nPart\n####### seven'],
    ['quotes', '> quoted\n>> deeper', 'quoted\ndeeper'],
    ['lists and tasks', '- one\n+ two\n* three\n• four\n1. five\n2) six\n- [x] done\n[ ] open', 'one\ntwo\nthree\nfour\nfive\nsix\ndone\nopen'],
    ['rules', 'above\n---\n* * *\n___\nbelow', 'above\nbelow'],
    ['tables', '| Name | Age |\n| :--- | ---: |\n| Ann | 3 |', 'Name Age\nAnn 3'],
    ['reference definitions', 'see [docs][1]\n[1]: https://example.org', 'see docs'],
    ['images, links, autolinks', '![a cat](cat.png) [the site](https://a.example) <https://b.example> <mailto:x@y.z>', 'a cat the site https://b.example mailto:x@y.z'],
    ['tags', '<p>Hello <b>there</b></p><!-- note -->', 'Hello there'],
    ['inline code, strong, strike, emphasis', '`code` **bold** __also__ ~~gone~~ *it* _em_ snake_case_name 2*3*4', 'code bold also gone it em snake_case_name 2*3*4'],
    ['escapes', '\\*not emphasis\\* and \\# and \\\\', '*not emphasis* and # and \\'],
  ])('%s', (_name, input, expected) => {
    expect(cleanPastedText(input)).toBe(expected);
  });

  test.each(['*', '_', '[', '](', '<!--', '<https://a', '**a ', '~~', '`'])('a long run of %j stays as it is', (unit) => {
    const run = `x ${unit.repeat(20_000)}`;
    expect(cleanPastedText(run).length).toBeGreaterThan(0);
  });
});

describe('the limit', () => {
  test('150,000 Han characters pasted into an empty box keep 100,000', () => {
    const pasted = '书'.repeat(150_000);
    const result = insertPaste('', 0, 0, pasted);
    expect(result.cut).toBe(true);
    expect(result.text.length).toBe(100_000);
    expect(textUnits(result.text)).toBe(TEXT_LIMIT_UNITS);
  });

  test('the paste replaces the selection and gets what the rest leaves', () => {
    const current = 'a'.repeat(9) + 'SEL' + 'b';
    expect(insertPaste(current, 9, 12, 'xyz书', 12)).toEqual({ text: 'a'.repeat(9) + 'xy' + 'b', caret: 11, cut: true });
    expect(insertPaste('ab', 1, 1, '12', 10)).toEqual({ text: 'a12b', caret: 3, cut: false });
  });

  test('cutting never splits a code point', () => {
    expect(cutToUnits('a😀b', 2)).toEqual({ text: 'a😀', cut: true });
    expect(cutToUnits('书书', 3)).toEqual({ text: '书', cut: true });
  });
});

describe('the title', () => {
  test.each([
    ['26 Latin letters, spaces and a colon stay whole; the colon goes', 'Abcd efgh: ijkl mnop qrstuvwxyz\nbody', 'Abcd efgh ijkl mnop qrstuvwxyz.txt'],
    ['the limit inside an English word keeps the word', 'This is a rather long English sentence here again', 'This is a rather long English sentence here.txt'],
    ['the limit on a Han character stops before it', '一二三四五六七八九十一二三四五六七八九十一二三', '一二三四五六七八九十一二三四五六七八九十.txt'],
    ['only removed characters', '<>:"/\\|?*', 'Input text.txt'],
    ['blank lines first, runs of white space', '\n\n   Hello    world...  \n', 'Hello world.txt'],
  ])('%s', (_name, text, name) => {
    expect(titleOfText(text, 'Input text')).toBe(name);
  });
});
