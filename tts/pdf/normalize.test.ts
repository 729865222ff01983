import { describe, expect, it } from 'vitest';
import type { PdfTextLocation } from '../audio/preload.ts';
import { normalizeChunkText } from './normalize.ts';

/** Locations for consecutive parts: [page, block, text]. */
function chunk(parts: [number, number, string][], joiner = '\n\n') {
  let text = '';
  const locations: PdfTextLocation[] = [];
  parts.forEach(([page, block, part], i) => {
    if (i) text += joiner;
    locations.push({ sectionIndex: page, blockIndex: block, textStart: text.length, textEnd: text.length + part.length, startTextOffset: 0 });
    text += part;
  });
  return { text, locations };
}

const pieces = (r: ReturnType<typeof normalizeChunkText>) => r.locations.map((l) => r.text.slice(l.textStart, l.textEnd));

describe('chunk normalisation', () => {
  it.each([
    ['a Latin paragraph without an end gets "."', [[0, 0, 'Title line'], [0, 1, 'Body text.']], 'Title line. Body text.'],
    ['a Han paragraph gets "。"', [[0, 0, '第一章'], [0, 1, '正文。']], '第一章。 正文。'],
    ['kana on the far side is enough for "。"', [[0, 0, 'Part 1'], [0, 1, 'かな']], 'Part 1。 かな'],
    ['an end before closing quotes needs nothing', [[0, 0, 'He said "go."'], [0, 1, 'Next']], 'He said "go." Next'],
    ['a comma counts as an end', [[0, 0, 'one,'], [0, 1, 'two']], 'one, two'],
    ['the same block split in two gets nothing', [[0, 3, 'half'], [0, 3, 'way']], 'half way'],
    ['another page gets no stop', [[0, 0, 'runs on'], [1, 0, 'the next page']], 'runs on the next page'],
    ['no space between CJK across a page', [[0, 0, '港口很'], [1, 0, '安静']], '港口很安静'],
  ] as [string, [number, number, string][], string][])('%s', (_name, parts, expected) => {
    const { text, locations } = chunk(parts);
    expect(normalizeChunkText(text, locations).text).toBe(expected);
  });

  it('collapses white space inside paragraphs and keeps each location on its own text, stop included', () => {
    const { text, locations } = chunk([[0, 0, '  Lead   in\t\there'], [0, 1, 'Second  one.'], [1, 0, '  tail ']], ' \n ');
    const result = normalizeChunkText(text, locations);
    expect(result.text).toBe('Lead in here. Second one. tail');
    expect(pieces(result)).toEqual(['Lead in here.', 'Second one.', 'tail']);
  });

  it('keeps a CJK space at a page boundary when only one side is CJK', () => {
    const { text, locations } = chunk([[0, 0, '港口'], [1, 0, 'Harbour']]);
    expect(normalizeChunkText(text, locations).text).toBe('港口 Harbour');
  });
});
