import { describe, expect, it, vi } from 'vitest';
import { eligibilityKey, isBusy, progressCacheKey, progressEntry } from './keys.ts';
import { sentenceInView } from './inView.ts';
import { ListeningClock, type ListeningRecord } from './listeningTime.ts';
import { RATE_MARKS, clampRate, formatRate, rateAtOffset, rateToPosition, stepRate } from './rate.ts';

describe('rate scale', () => {
  it('marks every 0.1 up to 2, then every 0.2 to 3', () => {
    expect(RATE_MARKS.slice(0, 3)).toEqual([0.5, 0.6, 0.7]);
    expect(RATE_MARKS.filter((m) => m > 1.8)).toEqual([1.9, 2, 2.2, 2.4, 2.6, 2.8, 3]);
    expect(RATE_MARKS).toHaveLength(21);
  });

  it.each([
    // offset px on a 250 px scale → rate (each 0.1 is 10 px)
    [100, 250, 1.5], // exactly on a mark
    [102.9, 250, 1.5], // within 3 px snaps
    [96.5, 250, 1.5],
    [155, 250, 2.1], // between 2.0 and 2.2, no mark within 3 px: the raw value
    [170, 250, 2.2], // a mark above 2 snaps
    [-20, 250, 0.5],
    [400, 250, 3],
    [10, 0, 0.5],
  ])('offset %d of %d px gives %d', (offset, height, rate) => {
    expect(rateAtOffset(offset, height)).toBe(rate);
  });

  it.each([
    [1, 1, 1.1],
    [2.9, 1, 3],
    [3, 1, 3],
    [0.5, -1, 0.5],
    [0.7, -1, 0.6],
  ] as const)('%d stepped %d is %d', (rate, dir, next) => {
    expect(stepRate(rate, dir)).toBe(next);
  });

  it('clamps and shows one decimal and "x"', () => {
    expect([clampRate(7), clampRate(0.1), clampRate('fast'), clampRate(1.26)]).toEqual([3, 0.5, 1, 1.3]);
    expect([formatRate(1), formatRate(2.25)]).toEqual(['1.0x', '2.3x']);
    expect([rateToPosition(0.5), rateToPosition(3)]).toEqual([0, 1]);
  });
});

describe('panel keys and the busy rule', () => {
  it.each([
    [{ ttsPreload: false, ttsSentenceLoading: false, ttsEndpointProbing: false }, false],
    [{ ttsPreload: true, ttsSentenceLoading: false, ttsEndpointProbing: false }, true],
    [{ ttsPreload: false, ttsSentenceLoading: true, ttsEndpointProbing: false }, true],
    [{ ttsPreload: false, ttsSentenceLoading: false, ttsEndpointProbing: true }, true],
  ])('busy %j → %s', (state, busy) => expect(isBusy(state)).toBe(busy));

  it('names the cache entries of a book', () => {
    expect(progressCacheKey('abc')).toBe('tts_progress_abc');
    expect(eligibilityKey('emotion', 'b1', ['zh-CN', 'zh', 'ZH'], 'zh')).toBe('emotion:b1:zh,zh-cn:zh');
    expect(progressEntry({ cfi: 'epubcfi(/6/2)' }, false, 5)).toEqual({ cfi: 'epubcfi(/6/2)', timestamp: 5 });
    expect(progressEntry({ pageIndex: 3 }, true, 5)).toEqual({ pageIndex: 3, timestamp: 5 });
    expect(progressEntry({}, false, 5)).toBeNull();
  });
});

describe('sentence in view', () => {
  const section = 'First line here. The sentence being read now. Last words of the chapter.';
  it.each([
    [{ readingSection: 2, shownSection: 2, sentence: 'The sentence being read now.', visibleText: 'The sentence  being read now.' }, { inView: true }],
    [{ readingSection: 1, shownSection: 2, sentence: 'x', visibleText: 'y' }, { inView: false, dir: 'before' }],
    [{ readingSection: 3, shownSection: 2, sentence: 'x', visibleText: 'y' }, { inView: false, dir: 'after' }],
    [{ readingSection: 2, shownSection: 2, sentence: 'First line here.', visibleText: 'Last words of the chapter.', sectionText: section }, { inView: false, dir: 'before' }],
    [{ readingSection: 2, shownSection: 2, sentence: 'Last words of the chapter.', visibleText: 'First line here.', sectionText: section }, { inView: false, dir: 'after' }],
    // scrolled: 50 characters around the visible text count as shown
    [{ readingSection: 2, shownSection: 2, sentence: 'First line here.', visibleText: 'Last words', sectionText: section, scrolled: true }, { inView: true }],
    [{ readingSection: null, shownSection: 2, sentence: 'x', visibleText: 'y' }, { inView: true }],
  ])('%j', (input, answer) => expect(sentenceInView(input)).toMatchObject(answer));
});

describe('listening time', () => {
  function clock() {
    let stored: ListeningRecord | null = null;
    let now = new Date(2026, 0, 2, 10).getTime();
    const reports: unknown[] = [];
    const c = new ListeningClock({ load: () => stored, save: (r) => void (stored = r), remove: () => void (stored = null) }, (e) => void reports.push(e), () => now);
    return { c, reports, advance: (ms: number) => (now += ms), stored: () => stored };
  }

  it('sends the minutes heard on pause', () => {
    vi.useFakeTimers();
    const t = clock();
    t.c.play('standard_single', 'Voice');
    t.advance(90_000);
    t.c.end();
    expect(t.reports).toEqual([{ minutes: '1.50', type: 'standard_single', name: 'Voice', day: '20260102' }]);
    expect(t.stored()).toBeNull();
    vi.useRealTimers();
  });

  it('a record left by a crash is sent up to its last heartbeat at the next start', () => {
    vi.useFakeTimers();
    const t = clock();
    t.c.play('emotion_single', 'V');
    t.advance(30_000);
    t.c.heartbeat();
    t.advance(600_000); // the page died; nothing heard after the heartbeat counts
    const next = new ListeningClock({ load: () => t.stored(), save: () => {}, remove: () => {} }, (e) => void t.reports.push(e));
    next.recover();
    expect(t.reports).toEqual([expect.objectContaining({ minutes: '0.50', type: 'emotion_single' })]);
    t.c.end();
    vi.useRealTimers();
  });
});
