import { describe, expect, test } from 'vitest';
import { contextInText, placePopup, popupButtons, supportsAssistant, type PopupContext } from './selectionPopup.ts';

describe('the popup buttons', () => {
  const base: PopupContext = { textLength: 10, state: 1, plainTextBook: false, showTranslate: true, assistantSupported: true, signedIn: true };
  test.each<[string, Partial<PopupContext>, string[]]>([
    ['all of them, in order', {}, ['listen', 'copy', 'translate', 'search', 'highlight', 'notes', 'ask', 'correction']],
    ['301 characters', { textLength: 301 }, ['listen', 'copy', 'translate', 'search', 'highlight', 'notes', 'ask']],
    ['3,000 characters', { textLength: 3000 }, ['listen', 'copy', 'translate', 'search', 'highlight', 'notes', 'ask']],
    ['3,001 characters', { textLength: 3001 }, ['listen', 'copy', 'translate', 'search']],
    ['a plain text book', { plainTextBook: true }, ['listen', 'copy', 'translate', 'search', 'ask', 'correction']],
    ['nobody signed in, no translation, no assistant', { signedIn: false, showTranslate: false, assistantSupported: false }, ['listen', 'copy', 'search', 'highlight', 'notes']],
    ['read-aloud and the assistant not built in', { unavailable: ['listen', 'ask', 'correction'] }, ['copy', 'translate', 'search', 'highlight', 'notes']],
  ])('%s', (_name, fields, keys) => {
    expect(popupButtons({ ...base, ...fields }).map((b) => b.key)).toEqual(keys);
  });

  test.each([
    [1, 'reader_highlight', 'reader_note_add'],
    [3, 'reader_remove_highlight', 'reader_note_add'],
    [6, 'reader_remove_highlight', 'reader_note_add'],
    [4, 'reader_highlight', 'reader_note_edit'],
    [12, 'reader_highlight', 'reader_note_edit'],
    [13, 'reader_highlight', 'reader_note_add'],
  ] as const)('state %i labels them %s and %s', (state, highlight, notes) => {
    const labels = Object.fromEntries(popupButtons({ ...base, state }).map((b) => [b.key, b.label]));
    expect([labels.highlight, labels.notes]).toEqual([highlight, notes]);
  });

  test.each([
    [{ format: 'PDF', sourceS3Id: 's' }, false],
    [{ format: 'EPUB' }, true],
    [{ format: 'MOBI', sourceFileType: 'txt' }, false],
    [{ format: 'EPUB', sourceFileType: 'txt', sourceBookId: 'src' }, true],
    [{ format: 'FB2' }, false],
  ])('the assistant for %o: %s', (book, supported) => {
    expect(supportsAssistant(book as never)).toBe(supported);
  });
});

describe('the popup placement', () => {
  const cell = { left: 0, top: 0, right: 1200, bottom: 900 };
  const line = (top: number, left = 500, right = 700) => ({ left, right, top, bottom: top + 20 });
  const place = (first: number, last: number, extra: object = {}) =>
    placePopup({ first: line(first), last: line(last), cell, windowWidth: 1200, windowHeight: 900, buttons: 4, ...extra });

  test('above the first line when there is room, centred on a 160 px reference', () => {
    expect(place(500, 540)).toEqual({ left: 520, top: 500 + 10 - 12 - 168, width: 360, height: 168, side: 'above' });
  });
  test('below the last line near the top, kept 98 px from the viewport edges', () => {
    expect(place(110, 130)).toMatchObject({ top: 156, side: 'below' });
    expect(place(40, 60)).toMatchObject({ top: 98, side: 'below' });
    expect(place(790, 800)).toMatchObject({ side: 'above' });
  });
  test('inside the reader cell with its padding; scaled on narrow windows', () => {
    expect(place(500, 500, { first: line(500, 1150, 1190), last: line(500, 1150, 1190) }).left).toBe(1200 - 10 - 360);
    const narrow = placePopup({ first: line(500, 100, 200), last: line(500, 100, 200), cell: { left: 0, top: 0, right: 400, bottom: 900 }, windowWidth: 400, windowHeight: 900, buttons: 0 });
    expect(narrow).toMatchObject({ width: 360, height: 62 * 1.25, left: 400 - 12.5 - 360 });
  });
  test('beside vertical text', () => {
    expect(place(300, 300, { vertical: true, first: line(300, 600, 620), last: line(300, 560, 580) })).toMatchObject({ side: 'right', left: 626 });
    expect(place(300, 300, { vertical: true, first: line(300, 900, 920), last: line(300, 860, 880) })).toMatchObject({ side: 'left', left: 860 - 12 - 360 });
  });
});

describe('the context around a selection', () => {
  test('a short text is given whole on both sides', () => {
    const full = 'First sentence. The selected words. Last one.';
    const start = full.indexOf('The');
    expect(contextInText(full, start, start + 'The selected words.'.length)).toEqual({ before: 'First sentence.', after: 'Last one.' });
  });
  test('the sides move to sentence ends near the budget and stay within the limit', () => {
    const sentence = 'Words of a sentence here. ';
    const full = sentence.repeat(100) + 'SELECTED' + ' ' + sentence.repeat(100);
    const start = full.indexOf('SELECTED');
    const { before, after } = contextInText(full, start, start + 8);
    expect(before.startsWith('Words')).toBe(true);
    expect(after.endsWith('.')).toBe(true);
    expect(before.length + after.length + 8).toBeLessThanOrEqual(1000 + 200);
    expect(before.length).toBeGreaterThan(400);
  });
  test('without sentence ends a budget that grows past 200 over is trimmed evenly', () => {
    const full = 'x'.repeat(3000) + 'SEL' + 'y'.repeat(3000);
    const { before, after } = contextInText(full, 3000, 3003);
    expect(before.length).toBe(498);
    expect(after.length).toBe(498);
  });
});
