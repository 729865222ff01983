import { describe, expect, test } from 'vitest';
import { cssReferences, mapCSSReferences, tokenize } from './css-tokens.ts';

describe('tokenize', () => {
  test.each<[string, string, [string, string][]]>([
    ['unquoted url', 'url( a.png )', [['url', 'a.png']]],
    ['url left open at the end', 'url(https://x.invalid/a', [['url', 'https://x.invalid/a']]],
    ['quoted url is a function and a string', 'url("a b")', [['function', 'url'], ['string', 'a b'], ['other', ')']]],
    ['escaped name', '\\75 rl(x)', [['url', 'x']]],
    ['escaped at-keyword', '@\\69mport', [['at', 'import']]],
    ['string escapes and a line continuation', '"\\68t\\\ntp"', [['string', 'http']]],
    ['string left open at the end', "'abc", [['string', 'abc']]],
    ['a line break ends a bad string', '"ab\nc', [['other', 'ab'], ['space', ' '], ['ident', 'c']]],
    ['space inside an unquoted url is a bad url', 'url(a b) x', [['bad-url', ''], ['space', ' '], ['ident', 'x']]],
    ['comment', '/* url(x) */a', [['comment', ''], ['ident', 'a']]],
    ['a name that only starts like url', 'urls(x)', [['function', 'urls'], ['ident', 'x'], ['other', ')']]],
  ])('%s', (_, css, expected) => {
    const tokens = tokenize(css);
    expect(tokens.map((t) => [t.kind, t.value])).toEqual(expected);
    expect(tokens.map((t) => t.raw).join('')).toBe(css);
  });
});

describe('references', () => {
  test('every loading form is found, strings that only mention an address are not', () => {
    const css = `@import"a.css";@import/**/url(b.css) screen;@import url("c.css");
      p { background: url(d.png), image-set("e.png" 1x, url(f.png) 2x); src: src("g.woff"); content: "url(h.png)" }
      @namespace svg url(http://www.w3.org/2000/svg);`;
    expect(cssReferences(css)).toEqual(['a.css', 'b.css', 'c.css', 'd.png', 'e.png', 'f.png', 'g.woff']);
  });

  test('mapped addresses are written back quoted, the rest of the text untouched', () => {
    const out = mapCSSReferences('@import "a.css" print; p { background: url(a b.png); x: url(img/x.png) }', (ref) =>
      ref === 'img/x.png' ? 'blob:app/1"2' : ref === 'a.css' ? 'blob:app/3' : ref,
    );
    expect(out).toBe('@import "blob:app/3" print; p { background: url(a b.png); x: url("blob:app/1\\"2") }');
  });
});
