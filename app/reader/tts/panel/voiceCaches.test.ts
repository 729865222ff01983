import { afterEach, describe, expect, it, vi } from 'vitest';
import { changeInterfaceLanguage } from '@/app/library/profiles/language.ts';
import { i18n } from '@/core/i18n';
import { getVoiceListFromAPI, TTSSentenceCache, useTTSVoiceListStore, type TTSVoice } from '@/tts';
import './install.ts';

const ava: TTSVoice = { id: '1001', name: 'Ava', voiceEngine: 'engine-1001', lang: 'en-US' };

afterEach(() => vi.restoreAllMocks());

describe('a change of interface language', () => {
  it('drops the voice lists of the page and of the speech clients, so they are asked for again', async () => {
    vi.spyOn(i18n, 'changeLanguage').mockResolvedValue((() => '') as never);
    const net = await import('@/core/net');
    const get = vi.spyOn(net.apiClient, 'get').mockResolvedValue({ code: 0, data: [ava] } as never);
    await getVoiceListFromAPI();
    useTTSVoiceListStore.getState().setVoices({ webVoices: [ava], edgeVoices: [ava] });
    TTSSentenceCache.setCachedVoiceList([ava]);

    await changeInterfaceLanguage('fr');

    expect(useTTSVoiceListStore.getState()).toMatchObject({ webVoices: [], edgeVoices: [], webLoaded: false, edgeLoaded: false });
    expect(TTSSentenceCache.getCachedVoiceList()).toBeUndefined();
    // the catalogue answer younger than 10 s is no longer reused
    await getVoiceListFromAPI();
    expect(get).toHaveBeenCalledTimes(2);
  });
});
