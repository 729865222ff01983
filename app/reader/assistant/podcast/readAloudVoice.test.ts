import { afterEach, describe, expect, test } from 'vitest';
import type { PodcastVoiceOption } from '@/tts/voices';
import { useTTSVoiceListStore } from '@/tts/voices';
import { useBookDataStore } from '../../store/bookData.ts';
import type { BookData } from '../../types.ts';
import { usePickerStore } from '../../tts/picker/pickerStore.ts';
import { readAloudVoice } from './readAloudVoice.ts';

const options: PodcastVoiceOption[] = [{ voiceId: '2001', label: 'Mei', lang: 'zh-CN', voiceType: 'PUBLIC', aliases: ['engine-2001'] }];
const withConfig = (ttsVoiceId: string) => useBookDataStore.setState({ booksData: { bk: { config: { ttsVoiceId } } as unknown as BookData } });

afterEach(() => {
  useBookDataStore.setState({ booksData: {} });
  usePickerStore.setState({ books: {} });
  useTTSVoiceListStore.getState().clear();
});

describe("the book's read-aloud voice for the podcast dialog", () => {
  test('the picked voice first, with its language', () => {
    usePickerStore.setState({ books: { bk: { tab: 'plaza', filters: {} as never, voice: { id: '1001', voiceId: '1001', voiceEngine: 'engine-1001', name: 'Ava', lang: 'en-US' } } } });
    withConfig('engine-2001');
    expect(readAloudVoice('bk', options)).toEqual({ ids: ['1001', 'engine-1001', 'engine-2001'], lang: 'en-US' });
  });

  test.each([
    ['an engine id of the book settings', 'engine-2001', 'zh-CN'],
    ['a system voice of the book settings', 'urn:moderato', 'de-DE'],
    ['an unknown voice', 'gone', undefined],
  ])('%s gives its language', (_, id, lang) => {
    useTTSVoiceListStore.getState().setVoices({ webVoices: [{ id: 'urn:moderato', voiceURI: 'urn:moderato', name: 'Anna', lang: 'de-DE', voiceType: 'OFFLINE' }] });
    withConfig(id);
    expect(readAloudVoice('bk', options)).toEqual({ ids: [id], lang });
  });

  test('no voice at all', () => {
    expect(readAloudVoice('bk', options)).toEqual({ ids: [], lang: undefined });
  });
});
