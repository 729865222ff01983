import { describe, expect, it } from 'vitest';
import { draftSave, fullSave, normalizeConfig, patchedUpload } from './bookConfig.ts';
import { FIXED_LANGUAGES, matchLanguage, targetLanguageOptions } from './languageOptions.ts';

describe('whole-book translation settings', () => {
  it('normalises every field of a stored record', () => {
    expect(normalizeConfig({ targetLanguage: '', displayMode: 'x', readMode: 'bilingual', sourceLanguage: 3, uploadStatus: 'odd', uploadProgress: 140, updatedAt: 'y' }, 'fr', 7)).toEqual({
      targetLanguage: 'fr',
      displayMode: 'bilingual',
      readMode: 'bilingual',
      sourceLanguage: '',
      translateEnabled: false,
      rememberChoice: false,
      updatedAt: 7,
      uploadStatus: 'idle',
      uploadFileHash: '',
      uploadProgress: 100,
      uploadError: '',
    });
  });

  it('a full save starts the upload again from idle; a draft keeps the flags; a patch keeps both flags', () => {
    const uploaded = { ...fullSave({ targetLanguage: 'de' }, true, true, 'en', 1), uploadStatus: 'uploaded' as const, uploadProgress: 100 };
    expect(fullSave({ targetLanguage: 'de' }, true, true, 'en', 2)).toMatchObject({ uploadStatus: 'idle', uploadProgress: 0, rememberChoice: true, translateEnabled: true });
    expect(draftSave(uploaded, { targetLanguage: 'ja' }, 'en', 3)).toMatchObject({ targetLanguage: 'ja', rememberChoice: true, translateEnabled: true, uploadStatus: 'idle' });
    expect(draftSave(null, { targetLanguage: 'ja' }, 'en', 3)).toMatchObject({ rememberChoice: false, translateEnabled: false });
    expect(patchedUpload(uploaded, { uploadStatus: 'failed', translateEnabled: false } as never, 'en', 4)).toMatchObject({ uploadStatus: 'failed', translateEnabled: true, targetLanguage: 'de' });
  });
});

describe('language options', () => {
  it('falls back to the fixed table and puts preferred languages first', () => {
    expect(targetLanguageOptions([], [], 'en')).toBe(FIXED_LANGUAGES);
    const service = [{ name: 'A', lang: 'fr-FR' }, { name: 'B', lang: 'en-US' }, { name: 'C', lang: 'ar-SA' }];
    const system = [{ name: 'A', lang: 'ja-JP' }, { name: 'D', lang: 'de-DE' }, { name: 'E', lang: 'en-GB' }];
    expect(targetLanguageOptions(service, system, 'de-DE').map((o) => o.code)).toEqual(['de', 'en', 'ar', 'fr']);
  });

  it.each([
    ['zh_CN', 'zh'],
    [' EN-us ', 'en'],
    ['pt', 'pt'],
    ['xx', null],
  ])('book language %j matches %j', (lang, code) => {
    expect(matchLanguage(lang, FIXED_LANGUAGES)?.code ?? null).toBe(code);
  });
});
