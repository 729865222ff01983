import { beforeEach, describe, expect, it } from 'vitest';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import { TTSTextCursor } from './textCursor.ts';

const spoken = (text: string, textSeq: number) => ({
  voiceData: '', voiceTime: [], isLastSentence: false, textSeq, text, spokenText: text, batchId: 'b', sectionIndex: 0,
});

describe('the highlight cursor', () => {
  beforeEach(() => TTSSentenceCache.clearSentenceArray());

  it('moves past each placed sentence, undoes, and starts the next section after a terminator', () => {
    const cursor = new TTSTextCursor({ bookKey: 'b', ttsConfigs: () => null });
    cursor.resetHighlightBase(2, 10, 0);
    cursor.updateHighlightCursor('One two. ');
    cursor.updateHighlightCursor('Three. \n\n\n');
    expect([cursor.getHighlightSection(), cursor.getHighlightTextOffset()]).toEqual([3, 0]);
    expect(cursor.getLastSentencePosition()).toEqual({ sectionIndex: 2, textOffset: 19 });
    cursor.undoHighlightCursor();
    expect([cursor.getHighlightSection(), cursor.getHighlightTextOffset()]).toEqual([2, 19]);
  });

  it('recounts from its base to the cache’s read cursor, across dropped sentences', () => {
    const cursor = new TTSTextCursor({ bookKey: 'b', ttsConfigs: () => null });
    for (const [i, text] of ['Aa. ', 'Bbb. ', 'C. '].entries()) TTSSentenceCache.appendSentence(spoken(text, i));
    cursor.resetHighlightBase(0, 5);
    TTSSentenceCache.moveReadCursorForward();
    TTSSentenceCache.moveReadCursorForward();
    cursor.syncHighlightCursorToReadIndex();
    expect(cursor.getHighlightTextOffset()).toBe(5 + 4 + 5);
    expect(cursor.getLastSentencePosition()).toEqual({ sectionIndex: 0, textOffset: 9 });
    cursor.resetCursor();
    expect([cursor.getTextCursor(), cursor.getHighlightTextOffset(), cursor.getLastTTSSkipMergePlan()]).toEqual([null, 0, []]);
  });
});
