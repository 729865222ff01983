import { describe, expect, it } from 'vitest';
import { buildCorrection, plainSentence } from './errorReport.ts';

const types = [
  { code: 'pronunciation', name: '读音错误' },
  { code: 'pause', name: '停顿不当' },
  { code: 'other', name: '其他' },
];
const subject = { bookId: 'src-1', audioModel: 'engine-7', relevantText: 'selected words', sentence: '<p>Line one\nline <b>two</b></p>' };

describe('audio error report', () => {
  it('joins the chosen names with "，" and sends the sentence without tags or line breaks', () => {
    expect(buildCorrection(subject, types, ['pause', 'pronunciation'], '')).toEqual({
      bookId: 'src-1',
      audioModel: 'engine-7',
      relevantText: 'selected words',
      text: 'Line one line two',
      error: '读音错误，停顿不当',
    });
  });

  it.each([
    [[], 'x', null],
    [['other'], '   ', null],
    [['other'], 'a'.repeat(150), { errorDetail: 'a'.repeat(100), error: '其他' }],
    [['pause'], 'ignored', { error: '停顿不当' }],
  ] as const)('chosen %j with detail %j', (chosen, detail, expected) => {
    const report = buildCorrection(subject, types, chosen, detail);
    if (expected === null) expect(report).toBeNull();
    else expect(report).toMatchObject(expected);
    if (report && !chosen.includes('other' as never)) expect(report).not.toHaveProperty('errorDetail');
  });

  it('plain sentence', () => expect(plainSentence('a\r\nb\rc')).toBe('a b c'));
});
