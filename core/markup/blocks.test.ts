import { describe, expect, test } from 'vitest';
import { answerMarkdown } from './markdown.ts';
import { MarkdownBlockSplitter, splitMarkdownBlocks } from './blocks.ts';

// Texts whose blocks reach over blank lines, or look as if they ended and do not.
const TEXTS: Record<string, string> = {
  'paragraphs, heading, quotes, table': 'One\nline two\n\n## Head\n\n> quote\n\n> again\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nend\n',
  'fences with blank lines and an unclosed one': 'a\n\n```js\ncode\n\n\nmore\n```\n\n~~~\n\n~~~~\n~~~\n\nb\n\n````\nopen\n\nstill code',
  'loose and tight lists, a list cut by a number': '1. a\n\n2. b\n\n   more\n\n- x\n- y\n\n    indented code\n\n\tafter tab\n\n1. c\n\n2\n\n3. d\n',
  'HTML blocks over blank lines': '<div>\n<pre>\n\n```\n</pre>\n\ninside the fence\n```\n\n<!--\n\nhidden\n\n-->\n\n<pre>\n\n[x]\n</pre>\n\nafter\n',
  'a table row that looks like a fence': '| a | b |\n|---|---|\n```|\ntext\n\n```\n\nfenced?\n```\n\nz\n',
  'setext headings and rules': 'Foo\n===\n\nBar\n---\n\n***\n\n- - -\n\n* x\n\n+ y\n\n',
  'a reference defined after its use': '[x][r] first\n\nmiddle\n\n[r]: https://example.com/\n\nlast [r]\n',
  'CRLF and NUL': 'a\r\n\r\nb\0\r\n\r\n- c\r\n\r\nd',
};

const render = (source: string) => answerMarkdown().render(source);

describe('markdown blocks', () => {
  test.each(Object.entries(TEXTS))('%s: every prefix renders block by block as it does whole', (_name, text) => {
    const growing = new MarkdownBlockSplitter();
    for (let end = 0; end <= text.length; end++) {
      const prefix = text.slice(0, end);
      const whole = render(prefix);
      for (const blocks of [splitMarkdownBlocks(prefix), growing.split(prefix)]) {
        expect(blocks.map(render).join(''), JSON.stringify(prefix)).toBe(whole);
      }
    }
  });

  test('a plain answer is cut at its paragraphs; the growing splitter keeps earlier cuts', () => {
    const growing = new MarkdownBlockSplitter();
    expect(growing.split('a\n\nb\n\nc')).toEqual(['a\n\n', 'b\n\n', 'c']);
    expect(growing.split('a\n\nb\n\ncd\n\ne')).toEqual(['a\n\n', 'b\n\n', 'cd\n\n', 'e']);
    // A different text starts over.
    expect(growing.split('x\n\ny')).toEqual(['x\n\n', 'y']);
  });
});
