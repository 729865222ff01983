import { afterEach, describe, expect, it, vi } from 'vitest';
import { PAGE3_TEXTS, PAGE4_FIRST, paragraphPages } from '../../tools/fixtures/pdf/paragraph-pages.ts';
import { speechChunk } from './chunks.ts';
import { highlightParagraph, highlightWord } from './highlight.ts';
import { locateSentence } from './locate.ts';
import { boxBlocks, buildPageText, segmentSentences, speechBlocks } from './page-text.ts';
import { ParagraphModel } from './paragraph-model.ts';
import type { ParagraphPage } from './types.ts';

function fixtureModel(pageCount = 4) {
  const { pages, continuations } = paragraphPages();
  const model = new ParagraphModel(pageCount);
  model.setPages(pages);
  model.setContinuations(continuations);
  return model;
}

/** Counts redraws per page through registered hooks, as shown pages do. */
function watchRedraws(model: ParagraphModel, pages: number[]) {
  const counts = new Map<number, number>();
  for (const p of pages) model.onRedraw(p, () => counts.set(p, (counts.get(p) ?? 0) + 1));
  return counts;
}

describe('sentence segmentation', () => {
  it.each([
    ['a two-letter sentence joins the next', 'Hi. This sentence is twenty.', [[0, 28]]],
    ['two long sentences stay apart', 'The first sentence here. The second one follows!', [[0, 25], [25, 48]]],
    ['a short last piece joins the one before', 'The first sentence here. Ok.', [[0, 28]]],
    ['runs of marks and CJK marks end one segment', '港口很安静，船都回来了。！我们的小船也都已经回来了吗', [[0, 13], [13, 26]]],
    ['text without marks is one segment', 'no marks at all in this text', [[0, 28]]],
  ])('%s', (_name, text, expected) => {
    expect(segmentSentences(text)).toEqual(expected);
  });
});

describe('page text records', () => {
  it('joins blocks with blank lines, ends with the terminator and finds headings', () => {
    const record = fixtureModel().speechRecord(0)!;
    expect(record.text.startsWith('The Quiet Harbour\n\n# Chapter One\n\n')).toBe(true);
    expect(record.text.endsWith('. \n\n\n')).toBe(true);
    expect(record.paragraphs.map((p) => p.isHeading)).toEqual([true, true, false, false]);
  });

  it('drops malformed and duplicated characters and places the rest in the text', () => {
    const { pages } = paragraphPages();
    const block = pages[0]!.para_blocks[2]!;
    const good = block.chars.filter((c) => Array.isArray(c) && c.length === 6).length - 1; // one duplicate
    const record = buildPageText([block]);
    expect(record.characters).toHaveLength(good);
    for (const c of record.characters) expect(record.text.slice(c.start, c.end)).toBe(c.text);
    expect(record.characters.map((c) => c.index)).toEqual([...Array(good).keys()]);
  });

  it('picks the speech list and the box list by their own rules', () => {
    const para = [{ type: 'text', markdown: '', content: 'from para' }];
    const pre = [{ type: 'text', markdown: 'from pre' }];
    const cases: [ParagraphPage, string | null, string | null][] = [
      [{ page_idx: 0, para_blocks: para, preproc_blocks: pre }, 'preproc_blocks', 'preproc_blocks'],
      [{ page_idx: 0, para_blocks: pre, preproc_blocks: para }, 'para_blocks', 'preproc_blocks'],
      [{ page_idx: 0, para_blocks: para, preproc_blocks: [] }, 'para_blocks', 'para_blocks'],
      [{ page_idx: 0, para_blocks: 'junk', preproc_blocks: null }, null, null],
    ];
    for (const [page, speech, box] of cases) {
      expect([speechBlocks(page).name, boxBlocks(page).name]).toEqual([speech, box]);
    }
  });
});

describe('speech chunks', () => {
  it('takes a heading alone and stops before the next heading once text is collected', async () => {
    const model = fixtureModel();
    const heading = await speechChunk(model, { sectionIndex: 0, textOffset: 0 });
    expect(heading.text).toBe('The Quiet Harbour');
    expect(heading.locations).toEqual([
      { sectionIndex: 0, blockIndex: 0, isHeading: true, textStart: 0, textEnd: 17, startTextOffset: 0 },
    ]);

    const page = model.speechRecord(1)!;
    const chunk = await speechChunk(model, { sectionIndex: 1, textOffset: 10 });
    expect(chunk.text).toBe(page.text.slice(10, page.paragraphs[1]!.start));
    expect(chunk.cursor).toEqual({ sectionIndex: 1, textOffset: page.paragraphs[1]!.start });
    expect(chunk.startTextOffset).toBe(10);
  });

  it('takes only the continued paragraph of the next page when the page end reaches the limit exactly', async () => {
    const chunk = await speechChunk(fixtureModel(), { sectionIndex: 2, textOffset: 0 });
    expect(chunk.text).toBe(PAGE3_TEXTS.join('\n\n') + PAGE4_FIRST);
    expect(chunk.text.length).toBe(500 + PAGE4_FIRST.length);
    expect(chunk.cursor).toEqual({ sectionIndex: 3, textOffset: PAGE4_FIRST.length });
    expect(chunk.locations.map((l) => [l.sectionIndex, l.blockIndex, l.textStart, l.textEnd])).toEqual([
      [2, 0, 0, 200],
      [2, 1, 202, 352],
      [2, 2, 354, 500],
      [3, 0, 500, 500 + PAGE4_FIRST.length],
    ]);
    expect(chunk.paragraphCount).toBe(4);
    expect(chunk.hasMore).toBe(true);
  });

  it('stops after the first blank line past the limit when a page fills up in the middle', async () => {
    const chunk = await speechChunk(fixtureModel(), { sectionIndex: 2, textOffset: 0 }, 250);
    expect(chunk.text).toBe(`${PAGE3_TEXTS[0]}\n\n${PAGE3_TEXTS[1]}\n\n`);
    expect(chunk.cursor).toEqual({ sectionIndex: 2, textOffset: 354 });
  });

  it('runs to the end of the book without more to read', async () => {
    const model = fixtureModel();
    const end = await speechChunk(model, { sectionIndex: 3, textOffset: 60 });
    expect(end.text.endsWith('. \n\n\n')).toBe(true);
    expect(end).toMatchObject({ hasMore: false, waitingForParse: false, cursor: { sectionIndex: 4, textOffset: 0 } });
    expect((await speechChunk(model, { sectionIndex: -3, textOffset: -9 })).startTextOffset).toBe(0);
  });

  it('counts the paragraphs still ahead over the stored run', () => {
    const model = fixtureModel();
    expect(model.cachedParagraphCount({ sectionIndex: 2, textOffset: 250 })).toBe(2 + 3);
  });
});

describe('waiting for paragraph pages', () => {
  afterEach(() => vi.useRealTimers());

  it('asks the requester and gives up after 15 seconds', async () => {
    vi.useFakeTimers();
    const model = new ParagraphModel(3);
    const asked: number[] = [];
    model.requester = (index) => asked.push(index);
    const pending = speechChunk(model, { sectionIndex: 1, textOffset: 0 });
    await vi.advanceTimersByTimeAsync(14_999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ text: '', waitingForParse: true, hasMore: true });
    expect(asked).toEqual([1]);
  });

  it('goes on as soon as the page arrives', async () => {
    vi.useFakeTimers();
    const { pages } = paragraphPages();
    const model = new ParagraphModel(4);
    model.requester = (index) => setTimeout(() => model.setPages([pages[index]]), 2_000);
    const pending = speechChunk(model, { sectionIndex: 3, textOffset: 0 });
    await vi.advanceTimersByTimeAsync(2_000);
    expect((await pending).text.startsWith(PAGE4_FIRST)).toBe(true);
  });
});

describe('locating sentences', () => {
  const text = 'alpha beta gamma. ' + 'x'.repeat(200) + ' alpha beta gamma.';
  it.each([
    ['the nearest occurrence wins', 'alpha  beta gamma.', 190, false, 219],
    ['an occurrence beyond the limit is not found', 'alpha beta gamma.', 100, false, null],
    ['the prefix finds a sentence that differs at its end', `alpha beta gamma. ${'x'.repeat(20)} and more?!`, 0, true, 0],
    ['a prefix of under six characters is not tried', 'alpha!', 0, true, null],
  ])('%s', (_name, sentence, expected, prefix, start) => {
    expect(locateSentence(text, sentence, expected, prefix)?.start ?? null).toBe(start);
  });
});

describe('highlights', () => {
  it('marks a sentence that runs across the page boundary on both pages', () => {
    const model = fixtureModel();
    const redraws = watchRedraws(model, [2, 3]);
    const last = PAGE3_TEXTS[2]!;
    const answer = highlightParagraph(model, 2, 360, `${last}${PAGE4_FIRST}`);
    expect(answer).toEqual({ pageIndex: 2, matchedOffset: 354, blockIndex: 2 });
    expect([...model.highlight(2).blocks, ...model.highlight(3).blocks]).toEqual([2, 0]);
    expect([redraws.get(2), redraws.get(3)]).toEqual([1, 1]);
  });

  it('falls back to the expected offset and clears other pages', () => {
    const model = fixtureModel();
    highlightParagraph(model, 0, 40, 'Do eiusmod tempor');
    const answer = highlightParagraph(model, 1, 180, 'words that are not on any page at all');
    expect(answer).toMatchObject({ pageIndex: 1, matchedOffset: 180, blockIndex: 2 });
    expect(model.highlightedPages()).toEqual([1]);
    expect(highlightParagraph(new ParagraphModel(1), 0, 0, 'x')).toBeNull();
  });

  it('marks the word by code points and skips the redraw when nothing changed', () => {
    const model = fixtureModel();
    const redraws = watchRedraws(model, [3]);
    const sentence = '港口很安静，船都回来了。';
    expect(highlightWord(model, 3, 37, sentence, 6, 2)).toEqual({ pageIndex: 3, blockIndex: 1 });
    const record = model.boxRecord(3)!;
    expect([...model.highlight(3).characters].map((i) => record.characters[i]!.text)).toEqual(['船', '都']);
    expect(redraws.get(3)).toBe(1);
    expect(highlightWord(model, 3, 37, sentence, 6, 2)).toEqual({ pageIndex: 3, blockIndex: 1 });
    expect(redraws.get(3)).toBe(1);
  });

  it('answers false for a full-width comma and changes nothing', () => {
    const model = fixtureModel();
    const redraws = watchRedraws(model, [3]);
    highlightWord(model, 3, 37, '港口很安静，船都回来了。', 0, 2);
    const before = structuredClone(model.highlight(3));
    expect(highlightWord(model, 3, 37, '港口很安静，船都回来了。', 5, 1)).toBe(false);
    expect(model.highlight(3)).toEqual(before);
    expect(redraws.get(3)).toBe(1);
  });

  it('counts the index in code points and the length in code units', () => {
    const model = new ParagraphModel(1);
    const text = '𝒜 bold move';
    const chars = [...text].map((ch, i) => [ch, i * 6, 0, i * 6 + 6, 12]).filter(([ch]) => ch !== ' ');
    model.setPages([{ page_idx: 0, page_size: [100, 100], para_blocks: [{ type: 'text', markdown: text, bbox: [0, 0, 90, 12], chars }] }]);
    expect(highlightWord(model, 0, 0, text, 2, 4)).toEqual({ pageIndex: 0, blockIndex: 0 });
    const record = model.boxRecord(0)!;
    expect([...model.highlight(0).characters].map((i) => record.characters[i]!.text).join('')).toBe('bold');
    expect(highlightWord(model, 0, 0, text, -1, 4)).toBe(false);
  });
});

describe('box settings', () => {
  it('merges booleans only and clears active characters when punctuation skipping changes', () => {
    const model = fixtureModel();
    model.highlight(0).characters.add(3);
    model.setSettings({ paragraphBoxEnabled: true, characterBoxEnabled: 'yes', boxBackgroundOnly: 1 });
    expect(model.settings).toMatchObject({ paragraphBoxEnabled: true, characterBoxEnabled: false, boxBackgroundOnly: false });
    expect(model.highlight(0).characters.size).toBe(1);
    model.setSettings({ skipPunctuationCharacterBox: false });
    expect(model.highlight(0).characters.size).toBe(0);
  });
});
