import { describe, expect, test } from 'vitest';
import { defaultPodcastVoices, findPodcastVoice, podcastVoiceOptions, resolvePodcastVoices } from './podcastVoices.ts';
import type { TTSVoice } from './types.ts';

const v = (id: string, fields: Partial<TTSVoice> = {}): TTSVoice => ({ id, voiceId: id, name: id, lang: 'zh-CN', voiceType: 'PUBLIC', ...fields });

describe('podcast voices', () => {
  test('usable clones first, then the catalogue, first occurrence of an id kept', () => {
    const options = podcastVoiceOptions(
      [
        { voiceId: 'c1', title: 'Mine', portrait: 'p.png', demoAudio: 'd.mp3', status: 1, ttsId: 'eng-c1' },
        { voiceId: 'c2', title: 'Unfinished', status: 2 },
      ],
      [v('c1'), v('a', { voiceEngine: 'eng-a', hIntVoiceURL: 'a.mp3' }), v('sys', { voiceType: 'OFFLINE' })],
    );
    expect(options.map((o) => [o.voiceId, o.voiceType])).toEqual([
      ['c1', 'CLONED'],
      ['a', 'PUBLIC'],
    ]);
    expect(options[0]).toMatchObject({ label: 'Mine', avatar: 'p.png', previewUrl: 'd.mp3' });
    expect(findPodcastVoice(options, 'eng-a')?.voiceId).toBe('a');
    expect(findPodcastVoice(options, 'eng-c1')?.voiceId).toBe('c1');
    expect(resolvePodcastVoices({ dialogue: { hostVoiceId: 'a', guestVoiceId: 'gone' }, deep: { hostVoiceId: 'gone' } }, options)).toEqual({ dialogue: { hostVoiceId: 'a' } });
  });

  test.each<[string, TTSVoice[], string[], { host?: string; guest?: string }]>([
    ['first female hosts, first other male guests', [v('m1', { gender: 'male' }), v('f1', { gender: 'female' }), v('m2', { gender: 'male' })], [], { host: 'f1', guest: 'm1' }],
    ['recommended voices come first', [v('f1', { gender: 'female' }), v('f2', { gender: 'female', isRecommend: true }), v('m1', { gender: 'male' })], [], { host: 'f2', guest: 'm1' }],
    ['no female: a recommended one, then any other guest', [v('x'), v('y', { isRecommend: true })], [], { host: 'y', guest: 'x' }],
    ['no female, none recommended: a preferred one', [v('x'), v('y')], ['y'], { host: 'y', guest: 'x' }],
    ['one voice hosts and guests', [v('only')], [], { host: 'only', guest: 'only' }],
    ['other languages only when the language has none', [v('en-f', { lang: 'en-US', gender: 'female' }), v('zh-m', { gender: 'male' })], [], { host: 'zh-m', guest: 'zh-m' }],
  ])('%s', (_name, catalogue, preferred, expected) => {
    const chosen = defaultPodcastVoices(podcastVoiceOptions([], catalogue), preferred, 'zh');
    expect(chosen.dialogue).toEqual({ hostVoiceId: expected.host, guestVoiceId: expected.guest });
    expect(chosen.deep.hostVoiceId).toBe(expected.host);
  });
});
