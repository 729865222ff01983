import { afterEach, describe, expect, it, vi } from 'vitest';
import { bookLanguage } from './language.ts';

const proto = Intl.Locale.prototype as unknown as Record<string, unknown>;

afterEach(() => {
  delete proto.getTextInfo;
  vi.restoreAllMocks();
});

describe('bookLanguage', () => {
  it.each([
    { language: 'en-us', canonical: 'en-US', isCJK: false },
    { language: ['zh-Hant', 'en'], canonical: 'zh-Hant', isCJK: true },
    { language: 'ja', canonical: 'ja', isCJK: true },
  ])('$language', ({ language, canonical, isCJK }) => {
    expect(bookLanguage(language)).toMatchObject({ canonical, isCJK });
  });

  it('gives an empty record for no language, and warns when it cannot be read', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(bookLanguage('')).toEqual({});
    expect(bookLanguage(undefined)).toEqual({});
    expect(warn).not.toHaveBeenCalled();
    expect(bookLanguage('not a tag!')).toEqual({});
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('reads the direction from getTextInfo() where the platform has it, else from textInfo', () => {
    const getter = vi.spyOn(Intl.Locale.prototype as unknown as { textInfo: unknown }, 'textInfo', 'get').mockReturnValue({ direction: 'rtl' });
    expect(bookLanguage('he').direction).toBe('rtl');
    proto.getTextInfo = () => ({ direction: 'ltr' });
    expect(bookLanguage('he').direction).toBe('ltr');
    expect(getter).toHaveBeenCalledTimes(1);
  });
});
