import { describe, expect, test } from 'vitest';
import { cutInstruction, defaultLanguage, defaultVoices, instructionLength, languageCodeFor, orderedLanguages, roleTitle, roleVoicesOf } from './dialogRules.ts';
import type { PodcastVoiceOption } from '@/tts/voices';

describe('the podcast dialog', () => {
  test.each([
    ['short text stays', 'abc', 'abc'],
    ['500 plain characters stay', 'a'.repeat(500), 'a'.repeat(500)],
    ['past 500 it is cut', 'a'.repeat(501), 'a'.repeat(500)],
    ['a surrogate pair counts one and is never split', 'a'.repeat(499) + '😀😀', 'a'.repeat(499) + '😀'],
    ['500 emoji stay whole', '😀'.repeat(501), '😀'.repeat(500)],
  ])('%s', (_name, input, expected) => {
    expect(cutInstruction(input)).toBe(expected);
    expect(instructionLength(cutInstruction(input))).toBeLessThanOrEqual(500);
  });

  test('languages: voice, book, chosen, UI, then en zh es pt de fr, the rest after', () => {
    const offered = ['ja-JP', 'fr-FR', 'en-US', 'de-DE', 'zh-CN', 'ko-KR', 'es-ES'];
    expect(orderedLanguages(offered, [], { ui: 'en' })).toEqual(['en', 'zh', 'es', 'de', 'fr', 'ja', 'ko']);
    expect(orderedLanguages(offered, [], { voice: 'ko-KR', book: 'ja', chosen: 'de', ui: 'fr' })).toEqual(['ko', 'ja', 'de', 'fr', 'en', 'zh', 'es']);
    // Only languages that some voice speaks.
    expect(orderedLanguages(offered, ['en-GB', 'ja-JP'], {})).toEqual(['en', 'ja']);
    expect(languageCodeFor(offered, 'fr')).toBe('fr-FR');
    expect(languageCodeFor(offered, 'pt')).toBe('pt');
  });

  test('the default language: preference, exact browser or UI match, base match, else the first', () => {
    const languages = ['zh-CN', 'en-US', 'fr-FR'];
    expect(defaultLanguage({ canCreate: true, languages, preference: { languageCode: 'fr-FR' } }, 'en-US', 'en')).toBe('fr-FR');
    expect(defaultLanguage({ canCreate: true, languages }, 'en-US', 'zh')).toBe('en-US');
    expect(defaultLanguage({ canCreate: true, languages }, 'en-GB', 'fr')).toBe('en-US');
    expect(defaultLanguage({ canCreate: true, languages }, 'ja', 'ko')).toBe('zh-CN');
  });

  const voices: PodcastVoiceOption[] = [
    { voiceId: 'm1', label: 'M', gender: 'male', lang: 'en-US', voiceType: 'PUBLIC' },
    { voiceId: 'f1', label: 'F', gender: 'female', lang: 'en-US', voiceType: 'PUBLIC', aliases: ['eng-f1'] },
    { voiceId: 'c1', label: 'Mine', lang: 'en-US', voiceType: 'CLONED' },
  ];

  test('voices: the preference of the same mode, else the language defaults, else picked', () => {
    const options = {
      canCreate: true,
      preference: { mode: 'DEEP_DIVE' as const, roleVoices: [{ role: 'HOST' as const, voiceId: 'c1', voiceType: 'CLONED' as const }] },
      languageDefaults: [{ languageCode: 'en-US', modeDefaults: [{ mode: 'DIALOGUE' as const, roleVoices: [{ role: 'HOST' as const, voiceId: 'eng-f1', voiceType: 'PUBLIC' as const }, { role: 'GUEST' as const, voiceId: 'gone', voiceType: 'PUBLIC' as const }] }] }],
    };
    expect(defaultVoices(options, 'DEEP_DIVE', 'en-US', voices)).toEqual({ host: 'c1', guest: undefined });
    expect(defaultVoices(options, 'DIALOGUE', 'en-US', voices)).toEqual({ host: 'f1', guest: undefined });
    expect(defaultVoices({ canCreate: true }, 'DIALOGUE', 'en-US', voices)).toEqual({ host: 'f1', guest: 'm1' });
    expect(roleVoicesOf('DIALOGUE', { host: 'c1', guest: 'm1' }, voices)).toEqual([
      { role: 'HOST', voiceId: 'c1', voiceType: 'CLONED' },
      { role: 'GUEST', voiceId: 'm1', voiceType: 'PUBLIC' },
    ]);
    expect(roleVoicesOf('DEEP_DIVE', { host: 'f1', guest: 'm1' }, voices)).toEqual([{ role: 'HOST', voiceId: 'f1', voiceType: 'PUBLIC' }]);
  });
});

describe('the role picker title', () => {
  test.each([
    ['Host Voice', 'Host'],
    ['Guest voices', 'Guest'],
    ['主持人音色', '主持人'],
    ['Voice', 'Voice'],
  ])('%j gives %j', (caption, title) => {
    expect(roleTitle(caption)).toBe(title);
  });
});
