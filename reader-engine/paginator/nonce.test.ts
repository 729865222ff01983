// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { createStyle, styleNonce } from './nonce.ts';

function page(head: string): Document {
  return new DOMParser().parseFromString(`<html><head>${head}</head><body></body></html>`, 'text/html');
}

describe('the style nonce', () => {
  test.each([
    ['no nonce anywhere (the program page today)', '<style>p{}</style>', null],
    ['the shell-filled meta', '<meta name="folivox-style-nonce" content="abc123">', 'abc123'],
    ['the unreplaced placeholder, then a nonced style', '<meta name="folivox-style-nonce" content="__FOLIVOX_STYLE_NONCE__"><style nonce="n2"></style>', 'n2'],
    ['the unreplaced placeholder alone', '<meta name="folivox-style-nonce" content="__FOLIVOX_STYLE_NONCE__">', null],
  ])('%s', (_name, head, nonce) => {
    expect(styleNonce(page(head))).toBe(nonce);
  });

  test('styles carry the nonce only when there is one', () => {
    const doc = page('');
    expect(createStyle(doc, 'n1', 'p{}').getAttribute('nonce')).toBe('n1');
    expect(createStyle(doc, null).hasAttribute('nonce')).toBe(false);
  });
});
