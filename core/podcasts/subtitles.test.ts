import { describe, expect, test } from 'vitest';
import { buildCues, buildGroups, CueIndex, cueText, cuesOfSegment, groupOfCue, textUnits, type SubtitleCue } from './subtitles.ts';

const cue = (text: string, start = 0, end = start + 100, segmentIndex = 0): SubtitleCue => ({ segmentIndex, start, end, text, prefix: '', suffix: '' });

describe('cues', () => {
  test('prefixes carry the text between entries and the last cue the rest', () => {
    const cues = cuesOfSegment({
      segmentIndex: 3,
      startMs: 1000,
      durationMs: 900,
      audioUrl: '',
      text: '"Hi," she said, loudly.',
      textTimestamps: [
        { text: 'Hi', bg: 0, ed: 100 },
        { text: 'she', bg: 100, ed: 200 },
        { text: 'loudly', bg: 300, ed: 500 },
      ],
    });
    expect(cues.map((c) => [c.prefix, c.text, c.suffix, c.start, c.end])).toEqual([
      ['"', 'Hi', '', 1000, 1100],
      ['," ', 'she', '', 1100, 1200],
      [' said, ', 'loudly', '.', 1300, 1500],
    ]);
    expect(cues.map(cueText).join('')).toBe('"Hi," she said, loudly.');
  });

  test('an entry not found gets a single space (none first) and no suffix is added', () => {
    const cues = cuesOfSegment({ segmentIndex: 0, startMs: 0, durationMs: 1, audioUrl: '', text: 'a b c!', textTimestamps: [{ text: 'x', bg: 0, ed: 1 }, { text: 'y', bg: 1, ed: 2 }, { text: 'c', bg: 2, ed: 3 }] });
    expect(cues.map((c) => [c.prefix, c.suffix])).toEqual([['', ''], [' ', ''], ['a b ', '']]);
  });

  test('a segment without timestamps is one cue', () => {
    expect(buildCues([{ segmentIndex: 1, startMs: 50, durationMs: 20, audioUrl: '', text: 'Whole.' }])).toEqual([cue('Whole.', 50, 70, 1)]);
  });

  test('the current cue: containing, else the segment\'s last started, else its first, else the first', () => {
    const cues = [cue('a', 0, 100, 0), cue('b', 200, 300, 0), cue('c', 1000, 1100, 1), cue('d', 1200, 1300, 1)];
    const index = new CueIndex(cues);
    expect(index.current(250, 0)).toBe(1);
    expect(index.current(150, 0)).toBe(0);
    expect(index.current(1150, 1)).toBe(2);
    expect(index.current(900, 1)).toBe(2);
    expect(index.current(900, 7)).toBe(0);
    expect(new CueIndex([]).current(5)).toBe(-1);
  });
});

describe('groups', () => {
  test('code points above 255 count two units', () => {
    expect(textUnits('Hello.')).toBe(6);
    expect(textUnits('你好。')).toBe(6);
    expect(textUnits('😀a')).toBe(3);
  });

  test.each<[string, string[], string[]]>([
    ['Hello. and 你好。 join', ['Hello.', '你好。'], ['Hello.你好。']],
    ['a first group of 60 units takes nothing', ['x'.repeat(59) + '.', 'Next one.', 'y'.repeat(59) + '.'], ['x'.repeat(59) + '.', 'Next one.' + 'y'.repeat(59) + '.']],
    ['no join past 120 units', ['Short.', 'y'.repeat(119) + '.'], ['Short.', 'y'.repeat(119) + '.']],
    ['cues of one sentence stay together until its end mark', ['Hi ', 'there', '!”', 'x'.repeat(119) + '.'], ['Hi there!”', 'x'.repeat(119) + '.']],
    ['the narrow last group joins the one before', ['z'.repeat(60) + '.', 'w'.repeat(30) + '.'], ['z'.repeat(60) + '.' + 'w'.repeat(30) + '.']],
  ])('%s', (_name, texts, expected) => {
    const groups = buildGroups(texts.map((t, i) => cue(t, i * 100)));
    expect(groups.map((g) => g.text)).toEqual(expected);
    groups.forEach((g, i) => expect(groupOfCue(groups, g.firstCue)).toBe(i));
  });
});
