import { describe, expect, it } from 'vitest';
import { subtitleBoundary } from './subtitle.ts';

describe('subtitle boundaries', () => {
  it.each([
    // boundary, expected
    [{ charOffset: 6, currentChar: 'comes', plainText: 'Alpha comes\nhere.' }, { text: 'Alpha comes here.', start: 6, length: 5 }],
    // A word index counts code points: the emoji before it takes two units.
    [{ charIndex: 2, charLength: 1, plainText: 'a😀b' }, { text: 'a😀b', start: 3, length: 1 }],
    [{ charOffset: 3, currentChar: 'long word', plainText: 'abcde' }, { text: 'abcde', start: 3, length: 2 }],
    [{ charOffset: 9, currentChar: 'x', plainText: 'short' }, null],
    [{ charIndex: -1, plainText: 'end' }, null],
  ])('%j', (boundary, expected) => {
    expect(subtitleBoundary({ code: 'boundary', ...boundary })).toEqual(expected);
  });
});
