import { describe, expect, it } from 'vitest';
import { chooseStartVoice, readingLanguage } from './startVoice.ts';
import type { TTSVoice } from './types.ts';

const service = (id: string, lang: string): TTSVoice => ({ id, name: `n${id}`, voiceEngine: `e${id}`, lang, voiceType: 'PUBLIC' });
const system = (uri: string, lang: string): TTSVoice => ({ id: uri, voiceURI: uri, name: uri, lang, voiceType: 'OFFLINE', hIntText: 'Hi' });
const clone = (id: string, lang: string): TTSVoice => ({ id, name: id, lang, isCloneVoice: true, voiceType: 'CLONE', status: 1 });

describe('the start voice', () => {
  const merged = [service('1', 'zh-CN'), service('2', 'en-US'), system('sys-en', 'en-US'), system('sys-fr', 'fr-FR')];
  const withClones = [clone('c-ja', 'ja-JP'), ...merged];
  it.each([
    ['an announced voice of the reading language', { initVoiceId: 'sys-en', readingLang: 'en' }, 'sys-en'],
    ['an announced voice of another language gives way to the book voice', { initVoiceId: 'sys-fr', ttsVoiceId: 'e2', readingLang: 'en' }, '2'],
    ['the book voice by engine id', { ttsVoiceId: 'e2', readingLang: 'en-GB' }, '2'],
    ['the book voice by system URI', { ttsVoiceId: 'sys-en', readingLang: 'en' }, 'sys-en'],
    ['a book voice of another language: the first of the reading language', { ttsVoiceId: 'e1', readingLang: 'en' }, '2'],
    ['a gone book voice: the first of the reading language', { ttsVoiceId: 'gone', readingLang: 'fr' }, 'sys-fr'],
    ['only a clone speaks the language', { readingLang: 'ja' }, 'c-ja'],
    ['nothing speaks it: the first service voice', { readingLang: 'ko' }, '1'],
  ])('%s', (_name, input, expected) => {
    expect(chooseStartVoice({ merged, withClones, ...input })?.id).toBe(expected);
  });

  it('reads in the book language unless it only stands in', () => {
    expect([readingLanguage('de', false, 'fr', 'en'), readingLanguage('de', true, 'fr', 'en'), readingLanguage(undefined, false, '', 'ja'), readingLanguage(undefined, false)]).toEqual(['de', 'fr', 'ja', 'en']);
  });
});
