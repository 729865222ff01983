// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { findOccurrence, findSentenceRange, needsScroll, splitByTextNode } from './sentenceRange.ts';
import { sectionTextIndex } from './textIndex.ts';

const doc = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');

describe('finding the spoken sentence', () => {
  const book = doc('<p>Alpha one. Bravo two is here. Alpha one. Charlie three.</p>');
  const text = sectionTextIndex(book).text;

  it.each([
    // offset given, sentence, offset found, matched
    ['at the offset', text.indexOf('Bravo'), 'Bravo two is here.', text.indexOf('Bravo'), true],
    ['drifted by three', text.indexOf('Bravo') - 3, 'Bravo two is here.', text.indexOf('Bravo'), true],
    ['without its full stop', text.indexOf('Charlie'), 'Charlie three', text.indexOf('Charlie'), true],
    ['the repeated one near the offset', text.lastIndexOf('Alpha') + 2, 'Alpha one.', text.lastIndexOf('Alpha'), true],
    ['absent', 0, 'Delta four.', 0, false],
  ] as const)('%s', (_name, offset, sentence, at, matched) => {
    const found = findSentenceRange(book, offset, sentence.length, sentence)!;
    expect(found.matched).toBe(matched);
    expect(found.offset).toBe(at);
    if (matched) expect(found.range.toString().replace(/\.$/, '')).toBe(sentence.replace(/\.$/, ''));
  });

  it('finds the next occurrence after a position and the last one before it', () => {
    const after = findOccurrence(book, 'Alpha one', text.indexOf('Bravo'))!;
    expect(after.offset).toBe(text.lastIndexOf('Alpha'));
    const before = findOccurrence(book, 'Alpha one', text.lastIndexOf('Alpha'), true)!;
    expect(before.offset).toBe(0);
  });
});

describe('drawing a sentence', () => {
  it('takes one range per text node and leaves inline translations out', () => {
    const page = doc('<p>Hello <b>bold</b> world<span data-translation="yes">译文在此</span> end.</p>');
    const index = sectionTextIndex(page);
    const range = index.rangeAt(0, index.text.length)!;
    expect(splitByTextNode(page, range).map((r) => r.toString())).toEqual(['Hello ', 'bold', ' world', ' end.']);
  });

  it.each([
    // position, visible start, visible end, scroll
    [100, 0, 800, false],
    [650, 0, 800, true],
    [-10, 0, 800, true],
    [900, 800, 1600, false],
  ])('a sentence at %i with %i–%i shown scrolls: %s', (position, start, end, scroll) => {
    expect(needsScroll(position, start, end)).toBe(scroll);
  });
});
