import { describe, expect, it, vi } from 'vitest';
import type { TTSVoice } from '@/tts';
import { byBookLanguageFirst, filterVoices, emptyFilter, languageOptions } from './filters.ts';
import { createVoiceSelector, type SelectionDeps } from './selection.ts';

const service = (id: string, lang: string, extra: Partial<TTSVoice> = {}): TTSVoice => ({ id, name: `n${id}`, voiceEngine: `e${id}`, lang, voiceType: 'PUBLIC', hIntVoiceURL: `https://s.test/${id}.wav`, ...extra });
const system = (uri: string, lang: string): TTSVoice => ({ id: uri, voiceURI: uri, name: uri, lang, voiceType: 'OFFLINE', hIntText: 'Hi' });

describe('filters', () => {
  it('sorts the book language first, then Chinese, and lists each language once', () => {
    const voices = [service('1', 'fr-FR'), service('2', 'zh-CN'), service('3', 'en-US'), service('4', 'en-GB'), service('5', 'zh-TW')];
    expect(byBookLanguageFirst(voices, 'en').map((v) => v.id)).toEqual(['3', '4', '2', '5', '1']);
    expect(languageOptions(voices, 'en').map((l) => l.code)).toEqual(['en', 'zh', 'fr']);
    expect(filterVoices(voices, { ...emptyFilter('en') }).map((v) => v.id)).toEqual(['3', '4']);
    expect(filterVoices([service('6', 'en', { gender: '女声' }), service('7', 'en', { gender: 'male' })], { ...emptyFilter(), gender: 'female' }).map((v) => v.id)).toEqual(['6']);
  });
});

describe('choosing a voice', () => {
  function setup(playing: boolean) {
    let current: TTSVoice | null = null;
    let clock = 0;
    let endSample: ((completed: boolean) => void) | null = null;
    const deps = {
      bookLang: () => 'en',
      playing: () => playing,
      current: () => current,
      setCurrent: (v: TTSVoice) => void (current = v),
      stopSamples: vi.fn(),
      clearMultiRole: vi.fn(),
      playSample: vi.fn((_v: TTSVoice, onEnd: (completed: boolean) => void) => void (endSample = onEnd)),
      onChange: vi.fn(),
      onPause: vi.fn(),
      refuse: vi.fn(),
      now: () => clock,
    } satisfies SelectionDeps;
    return { deps, select: createVoiceSelector(deps), tick: (ms: number) => (clock += ms), endSample: (c = true) => endSample?.(c) };
  }

  it('takes the same voice twice within 600 ms once', () => {
    const { deps, select, tick } = setup(false);
    select(service('2', 'en-US'));
    tick(599);
    select(service('2', 'en-US'));
    tick(1);
    select(service('2', 'en-US'));
    expect(deps.onChange).toHaveBeenCalledTimes(2);
    expect(deps.onChange).toHaveBeenLastCalledWith({ voice: expect.objectContaining({ id: '2' }), playImmediate: false });
  });

  it('refuses a system voice of another language than the book', () => {
    const { deps, select } = setup(false);
    select(system('sys-fr', 'fr-FR'));
    expect(deps.refuse).toHaveBeenCalledWith('voice_not_support_book_lang');
    expect(deps.onChange).not.toHaveBeenCalled();
  });

  it('while reading, plays the sample first and resumes with the voice unless another was chosen meanwhile', () => {
    const { deps, select, tick, endSample } = setup(true);
    select(service('2', 'en-US'));
    expect(deps.onPause).toHaveBeenCalledTimes(1);
    expect(deps.onChange).not.toHaveBeenCalled();
    endSample();
    expect(deps.onChange).toHaveBeenCalledWith({ voice: expect.objectContaining({ id: '2' }), playImmediate: true });
    tick(1000);
    select(service('3', 'en-US'));
    tick(1000);
    select(service('4', 'en-US', { hIntVoiceURL: undefined }));
    endSample();
    expect(deps.onChange.mock.calls.map(([c]) => [c.voice.id, c.playImmediate])).toEqual([['2', true], ['4', true]]);
  });
});
