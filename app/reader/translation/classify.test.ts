// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { classifyTranslationRange } from './classify.ts';

function range(markup: string, from: [number, number], to: [number, number]): Range {
  document.body.innerHTML = `<p>${markup}</p>`;
  const texts: Text[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) texts.push(n as Text);
  const r = document.createRange();
  r.setStart(texts[from[0]]!, from[1]);
  r.setEnd(texts[to[0]]!, to[1]);
  return r;
}

const TRANSLATED = 'Hello there<br data-translation="yes" data-translation-lang="fr"><span data-translation="yes">Bonjour</span>';

describe('classifyTranslationRange', () => {
  it.each([
    ['original text', () => range(TRANSLATED, [0, 0], [0, 5]), 'original-only'],
    ['translation text', () => range(TRANSLATED, [1, 0], [1, 7]), 'translation-only'],
    ['across the break', () => range(TRANSLATED, [0, 6], [1, 3]), 'mixed'],
    ['text after a bare break', () => range('One<br data-translation="yes">Two', [1, 0], [1, 3]), 'translation-only'],
    ['collapsed', () => range(TRANSLATED, [0, 2], [0, 2]), 'empty'],
  ])('%s: %s', (_, r, kind) => {
    expect(classifyTranslationRange(r()).kind).toBe(kind);
  });
});
