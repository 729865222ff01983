import { describe, expect, test } from 'vitest';
import { rewriteCSS, subscribeCSS } from './css.ts';

describe('book CSS rewriting', () => {
  test.each([
    ['p{-epub-hyphens:auto}', 'p{hyphens:auto}'],
    ['p { -epub-writing-mode: vertical-rl; -epub-text-orientation: upright }', 'p { writing-mode: vertical-rl; text-orientation: upright }'],
    ['p{color:red;-epub-hyphens:none}', 'p{color:red;hyphens:none}'],
    ['a.x-epub-y{}', 'a.x-epub-y{}'],
    ['h1 { page-break-before: always }', 'h1 { -webkit-column-break-before: always }'],
    ['h1{page-break-after:avoid}', 'h1{-webkit-column-break-after:avoid}'],
    ['p { page-break-inside : avoid; }', 'p { -webkit-column-break-inside: avoid; }'],
    ['h1 { break-before: page }', 'h1 { break-before: column }'],
    ['h1 { break-after: avoid-page; }', 'h1 { break-after: avoid-column; }'],
    ['p{break-inside:avoid-page}', 'p{break-inside:avoid-column}'],
    ['h1 { break-before: page !important }', 'h1 { break-before: column !important }'],
    ['h1 { break-before: always; break-after: auto }', 'h1 { break-before: always; break-after: auto }'],
    ['.page-break-before { color: red }', '.page-break-before { color: red }'],
    ['h1 { break-before: pagex }', 'h1 { break-before: pagex }'],
  ])('%s', (input, output) => {
    expect(rewriteCSS(input)).toBe(output);
  });

  test('CSS the book hands out through its data event is rewritten, other data is left alone', async () => {
    const target = new EventTarget();
    const unsubscribe = subscribeCSS(target);
    const css = { data: Promise.resolve('h1 { page-break-before: always }'), type: 'text/css' };
    const html = { data: '<p style="page-break-before: always">', type: 'application/xhtml+xml' };
    target.dispatchEvent(new CustomEvent('data', { detail: css }));
    target.dispatchEvent(new CustomEvent('data', { detail: html }));
    expect(await css.data).toBe('h1 { -webkit-column-break-before: always }');
    expect(html.data).toBe('<p style="page-break-before: always">');

    unsubscribe();
    const later = { data: 'h1 { break-before: page }', type: 'text/css' };
    target.dispatchEvent(new CustomEvent('data', { detail: later }));
    expect(later.data).toBe('h1 { break-before: page }');
  });
});
