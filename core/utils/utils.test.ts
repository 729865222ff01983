// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  bookSourceUrl,
  createTextSegmenter,
  fileFormatForType,
  formatDateByLocale,
  formatLogTime,
  getPlatform,
  getVisitorId,
  isRangeCFI,
  isUrl,
  preferredLocaleFor,
  safeGetCFI,
  safeGetRangeByCFI,
  sanitizeFileName,
  scaleForViewport,
  shortHash,
  sortByKey,
  systemLanguage,
  truncateText,
  type CfiView,
} from './index.ts';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('sanitizeFileName', () => {
  it.each([
    ['a<b>c:d"e/f\\g|h?i*j', 'a_b_c_d_e_f_g_h_i_j'],
    ['tab\there\u0001', 'tab_here_'],
    ['con', 'con_'],
    ['LPT9', 'LPT9_'],
    ['console', 'console'],
    ['  spaced  ', 'spaced'],
  ])('%j -> %j', (input, expected) => {
    expect(sanitizeFileName(input)).toBe(expected);
  });

  it('cuts to 250 UTF-8 bytes without splitting a character', () => {
    const out = sanitizeFileName('書'.repeat(100));
    expect(new TextEncoder().encode(out).length).toBe(249);
    expect(out).toBe('書'.repeat(83));
    expect(sanitizeFileName('😀'.repeat(70))).toBe('😀'.repeat(62));
    expect(sanitizeFileName('a?b', '-')).toBe('a-b');
  });
});

describe('platform and language', () => {
  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (Linux; Android 14)', 'android'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['Something', ''],
  ])('%s -> %s', (ua, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(ua);
    expect(getPlatform()).toBe(expected);
  });

  it('takes the language from the browser', () => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('zh-TW');
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['zh-TW', 'en-GB', 'en-US']);
    expect(systemLanguage()).toBe('zh');
    expect(preferredLocaleFor('en')).toBe('en-GB');
    expect(preferredLocaleFor('fr')).toBeUndefined();
  });
});

describe('small text helpers', () => {
  it.each([
    [isUrl('https://a.example/x'), true],
    [isUrl('ftp://a.example/x'), false],
    [isUrl('ftp://a.example/x', ['ftp']), true],
    [isUrl('not a url'), false],
    [truncateText('x'.repeat(30)), 'x'.repeat(30)],
    [truncateText('y'.repeat(31)), `${'y'.repeat(30)}...`],
    [fileFormatForType('pdf'), 'pdf'],
    [fileFormatForType('md'), 'md'],
    [fileFormatForType('txt'), 'epub'],
    [fileFormatForType('mobi'), 'epub'],
    [bookSourceUrl({ sourceUrl: 's', bookFile: 'b' }), 's'],
    [bookSourceUrl({ bookFile: 'b', epubUrl: 'e' }), 'b'],
    [bookSourceUrl({ bookFile: 'e', epubUrl: 'e' }), undefined],
    [shortHash('abc'), '9001509'],
  ])('case %#', (actual, expected) => {
    expect(actual).toEqual(expected);
  });

  it('sorts in place by the upper-case key', () => {
    const list = [{ n: 'banana' }, { n: 'Apple' }, { n: 'cherry' }];
    expect(sortByKey(list, 'n')).toBe(list);
    expect(list.map((x) => x.n)).toEqual(['Apple', 'banana', 'cherry']);
  });

  it('keeps one visitor id', () => {
    localStorage.clear();
    const id = getVisitorId();
    expect(id).toMatch(/^web-[0-9a-f-]{36}$/);
    expect(getVisitorId()).toBe(id);
  });

  it.each([
    [320, 1.25 * 16],
    [480, 1.25 * 16],
    [481, 1.15 * 16],
    [1024, 1.15 * 16],
    [1025, 16],
  ])('viewport %i scales 16 to %d', (width, expected) => {
    expect(scaleForViewport(16, width)).toBeCloseTo(expected);
  });
});

describe('dates', () => {
  it.each([
    ['today', new Date(2026, 5, 15, 9, 5), 'en', '09:05'],
    ['this year, zh', new Date(2026, 2, 4, 18, 30), 'zh-CN', '3月4日 18:30'],
    ['this year, ko', new Date(2026, 2, 4, 18, 30), 'ko', '3월 4일 18:30'],
    ['this year, en', new Date(2026, 2, 4, 18, 30), 'en-US', 'Mar 4 18:30'],
    ['another year, ja', new Date(2024, 11, 31, 7, 0), 'ja', '2024年12月31日 07:00'],
    ['another year, ko', new Date(2024, 11, 31, 7, 0), 'ko', '2024년 12월 31일 07:00'],
    ['another year, en', new Date(2024, 11, 31, 7, 0), 'en-US', 'Dec 31, 2024 07:00'],
  ])('%s', (_name, time, language, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 5, 15, 12, 0));
    expect(formatDateByLocale(time, language)).toBe(expected);
  });

  it('formats log times without padding the date', () => {
    expect(formatLogTime(new Date(2026, 0, 5, 3, 4, 9))).toBe('2026/1/5 03:04:09');
  });
});

describe('createTextSegmenter', () => {
  const range = (a: number, b: number, c: number, d: number) => [a, b, c, d];

  it('keeps a title before a name in its sentence', () => {
    const text = 'Mr. Smith arrived. He sat.';
    const ranges = createTextSegmenter('en')([text], range);
    expect([...ranges.values()].map(([, s, , e]) => text.slice(s, e))).toEqual(['Mr. Smith arrived. ', 'He sat.']);
    expect([...ranges.keys()]).toEqual(['0', '1']);
  });

  it('maps words back to their texts', () => {
    const ranges = createTextSegmenter('en-US', 'word')(['Hello ', 'world.'], range);
    expect([...ranges.values()]).toEqual([
      [0, 0, 0, 5],
      [1, 0, 1, 5],
    ]);
  });

  it('keeps positions across line breaks and falls back to English', () => {
    const ranges = createTextSegmenter(['xx-unknown'], 'word')(['One\r\ntwo\nthree'], range);
    expect([...ranges.values()]).toEqual([
      [0, 0, 0, 3],
      [0, 5, 0, 8],
      [0, 9, 0, 14],
    ]);
  });
});

describe('CFI wrappers', () => {
  const doc = document.implementation.createHTMLDocument('x');
  doc.body.textContent = 'some text';
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  const view = (overrides: Partial<CfiView> = {}): CfiView => ({
    resolveCFI: () => ({ index: 2, anchor: (d) => (d === doc ? range : null) }),
    getCFI: () => 'epubcfi(/6/4!/4,/1:0,/1:4)',
    renderer: { getContents: () => [{ index: 1, doc: document }, { index: 2, doc }] },
    ...overrides,
  });

  it('resolves ranges and CFIs, giving null for anything it cannot use', () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(safeGetRangeByCFI(view(), 'epubcfi(/6/4)')).toBe(range);
    expect(safeGetRangeByCFI(view(), '')).toBeNull();
    expect(safeGetRangeByCFI(view({ resolveCFI: () => { throw new Error('bad'); } }), 'epubcfi(x)')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[cfi] safeGetRangeByCFI failed:', expect.any(Error));

    expect(safeGetCFI(view(), 2, range)).toBe('epubcfi(/6/4!/4,/1:0,/1:4)');
    expect(safeGetCFI(view(), -1, range)).toBeNull();
    expect(safeGetCFI(view(), 1.5, range)).toBeNull();
    expect(safeGetCFI(view(), 2, doc.createRange())).toBeNull();
    expect(safeGetCFI(view({ getCFI: () => 'epubcfi(/6/4!/4/1:0)' }), 2, range)).toBeNull();
    expect(isRangeCFI('epubcfi(/6/4!/4,/1:0,/1:4)')).toBe(true);
  });
});
