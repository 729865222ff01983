import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiEnvelope } from '@/core/net';
import { VOICE_LANGUAGES, defaultLocaleOf, voiceLanguageOf } from './languages.ts';
import { avatarUrl, genderOf, mergeVoiceList, tagsOf } from './merge.ts';
import { isPreferenceEligible, type VoicePreferenceEntry } from './preferenceTypes.ts';
import { useVoicePreferenceStore, VoicePreferences, type VoicePreferenceDeps } from './preferences.ts';
import type { TTSVoice } from './types.ts';
import { loadTTSVoices } from './index.ts';
import { useTTSVoiceListStore } from './voiceListStore.ts';

const v = (id: string, lang: string, extra: Partial<TTSVoice> = {}): TTSVoice => ({ id, name: id, lang, voiceEngine: `e-${id}`, ...extra });
const clone = (id: string, lang: string, status = 1): TTSVoice => ({ id, name: id, lang, isCloneVoice: true, voiceType: 'CLONE', status });

describe('the merged voice list', () => {
  it('puts usable clones before the first voice of their language and never offers the hidden engine', () => {
    const merged = mergeVoiceList(
      [v('1', 'zh-CN'), v('2', 'en-US'), v('3', 'en-GB', { voiceEngine: 'yunjiaxin' })],
      [{ id: 'sys', voiceURI: 'sys', name: 'Sys', lang: 'en-US' }],
      [clone('c-en', 'en-AU'), clone('c-ja', 'ja-JP'), clone('c-bad', 'zh-CN', 2)],
    );
    expect(merged.map((x) => x.id)).toEqual(['c-ja', '1', 'c-en', '2', 'sys']);
    expect(merged.find((x) => x.id === 'sys')).toMatchObject({ voiceType: 'OFFLINE', hIntText: "Hello, it's my pleasure to read you the following", flag: '🇺🇸' });
    expect(merged.find((x) => x.id === '1')).toMatchObject({ voiceType: 'PUBLIC', langDetail: '中文', voiceId: '1' });
  });

  it('reads gender synonyms and tags split at "," "|" and "/"', () => {
    expect(['男声', 'Man', '女', 'woman', 'other'].map((gender) => genderOf({ gender }))).toEqual(['male', 'male', 'female', 'female', undefined]);
    expect(tagsOf(v('1', 'en', { textureTags: ['warm, clear', 'deep|calm/warm'] }))).toEqual(['warm', 'clear', 'deep', 'calm']);
  });

  it('asks bucket avatars without a query as PNG and leaves others alone', () => {
    const bucket = 'https://bucket.example.test';
    expect(avatarUrl(`${bucket}/avatar/a.jpg`, bucket)).toBe(`${bucket}/avatar/a.jpg?x-oss-process=image%2Fformat%2Cpng`);
    expect(avatarUrl(`${bucket}/avatar/a.jpg?w=1`, bucket)).toBe(`${bucket}/avatar/a.jpg?w=1`);
    expect(avatarUrl('https://other.test/avatar/a.jpg', bucket)).toBe('https://other.test/avatar/a.jpg');
  });

  it('has one row per locale with a greeting and the default locales of bare languages', () => {
    expect(new Set(VOICE_LANGUAGES.map((l) => l.locale)).size).toBe(VOICE_LANGUAGES.length);
    expect(VOICE_LANGUAGES.every((l) => l.greeting && l.nameKey.startsWith('lang_'))).toBe(true);
    expect(voiceLanguageOf('fil-PH')?.greeting).toMatch(/Folivox/);
    expect(['en', 'pt', 'ar', '', 'zh-TW', 'xx'].map(defaultLocaleOf)).toEqual(['en-US', 'pt-BR', 'ar-SA', 'zh-CN', 'zh-TW', 'xx']);
  });
});

describe('loadTTSVoices', () => {
  beforeEach(() => useTTSVoiceListStore.getState().clear());

  it('loads each list once and gives an empty list for a failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const system = { getAllVoices: vi.fn(async () => [v('s', 'en-US')]) };
    const service = { getAllVoices: vi.fn(async (): Promise<TTSVoice[]> => Promise.reject(new Error('500'))) };
    await loadTTSVoices(system, service);
    await loadTTSVoices(system, service);
    expect(useTTSVoiceListStore.getState()).toMatchObject({ webLoaded: true, edgeLoaded: true, edgeVoices: [] });
    expect([system.getAllVoices.mock.calls.length, service.getAllVoices.mock.calls.length]).toEqual([1, 1]);
  });
});

describe('voice preferences', () => {
  const ok = (data?: unknown): ApiEnvelope<never> => ({ code: 0, data }) as unknown as ApiEnvelope<never>;
  let file: { favorites: unknown[]; recent: unknown[] };
  let clock: number;
  let account: string | null;
  let api: Record<'getRecentVoiceList' | 'reportRecentVoice' | 'getVoiceFavoriteList' | 'addVoiceFavorite' | 'removeVoiceFavorite', ReturnType<typeof vi.fn>>;
  let prefs: VoicePreferences;

  beforeEach(() => {
    file = { favorites: [], recent: [] };
    clock = 1_000_000;
    account = null;
    api = {
      getRecentVoiceList: vi.fn(async () => ok([])),
      reportRecentVoice: vi.fn(async () => ok()),
      getVoiceFavoriteList: vi.fn(async () => ok([{ voiceId: '7', voiceType: 'PUBLIC', addedAt: 1 }])),
      addVoiceFavorite: vi.fn(async () => ok()),
      removeVoiceFavorite: vi.fn(async () => ok()),
    };
    useVoicePreferenceStore.setState({ favorites: [], recent: [], pendingFavorites: [] });
    prefs = new VoicePreferences({
      accountId: () => account,
      guestFile: () => ({
        load: async () => structuredClone(file),
        save: async (next) => void (file = structuredClone(next)),
      }),
      api: api as unknown as VoicePreferenceDeps['api'],
      now: () => clock,
    });
  });

  it.each([
    ['an all-digit catalogue id', v('1234', 'en'), true],
    ['a catalogue id with a letter', v('12a4', 'en'), false],
    ['a cloned voice', clone('abc', 'en'), true],
    ['a system voice', { id: '42', name: 'Sys', lang: 'en', voiceType: 'OFFLINE' } as TTSVoice, false],
  ])('favourite eligibility: %s', (_name, voice, eligible) => {
    expect(isPreferenceEligible(voice)).toBe(eligible);
  });

  it("keeps a guest's 20 most recent voices: the 21st pushes out the oldest", async () => {
    for (let i = 1; i <= 21; i++) {
      clock += 2000;
      await prefs.reportRecent(v(String(i), 'en'));
    }
    const ids = (file.recent as VoicePreferenceEntry[]).map((e) => e.voiceId);
    expect(ids).toHaveLength(20);
    expect([ids[0], ids.at(-1)]).toEqual(['21', '2']);
  });

  it('does not note the same voice again within 1500 ms', async () => {
    account = 'u1';
    await prefs.reportRecent(v('5', 'en'));
    clock += 1499;
    await prefs.reportRecent(v('5', 'en'));
    clock += 2;
    await prefs.reportRecent(v('5', 'en'));
    expect(api.reportRecentVoice).toHaveBeenCalledTimes(2);
    expect(api.reportRecentVoice.mock.calls[0]![0]).toEqual([{ voiceId: '5', voiceType: 'PUBLIC', addedAt: 1_000_000 }]);
  });

  it('applies guest changes one after the other, newest favourite first', async () => {
    await Promise.all([prefs.toggleFavorite(v('1', 'en')), prefs.toggleFavorite(clone('c', 'en')), prefs.reportRecent(v('2', 'en'))]);
    expect((file.favorites as VoicePreferenceEntry[]).map((e) => e.voiceId)).toEqual(['c', '1']);
    expect(file.recent).toHaveLength(1);
    expect(await prefs.toggleFavorite(v('1', 'en'))).toBe('removed');
    expect((file.favorites as VoicePreferenceEntry[]).map((e) => e.voiceId)).toEqual(['c']);
  });

  it('loads a list at most once per 5 s, sharing a load in flight, and again for a new account', async () => {
    account = 'u1';
    await Promise.all([prefs.load('favorites'), prefs.load('favorites')]);
    clock += 4999;
    await prefs.load('favorites');
    expect(api.getVoiceFavoriteList).toHaveBeenCalledTimes(1);
    await prefs.load('favorites', true);
    account = 'u2';
    await prefs.load('favorites');
    expect(api.getVoiceFavoriteList).toHaveBeenCalledTimes(3);
    expect(useVoicePreferenceStore.getState().favorites.map((e) => e.voiceId)).toEqual(['7']);
  });

  it("uploads a guest's lists at sign-in and keeps a list whose upload failed", async () => {
    await prefs.toggleFavorite(v('1', 'en'));
    await prefs.reportRecent(v('2', 'en'));
    account = 'u1';
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.reportRecentVoice.mockResolvedValueOnce({ code: 500 });
    await prefs.uploadGuestPreferences();
    expect(api.addVoiceFavorite).toHaveBeenCalledWith([expect.objectContaining({ voiceId: '1' })]);
    expect([file.favorites.length, file.recent.length]).toEqual([0, 1]);
  });

  it('drops guest entries of voices that are gone', async () => {
    await prefs.toggleFavorite(v('1', 'en'));
    await prefs.toggleFavorite(v('2', 'en'));
    await prefs.pruneGuest([v('2', 'en')]);
    expect((file.favorites as VoicePreferenceEntry[]).map((e) => e.voiceId)).toEqual(['2']);
  });

  it('sends no second favourite request for a key while one runs', async () => {
    account = 'u1';
    let release!: () => void;
    api.addVoiceFavorite.mockImplementationOnce(() => new Promise((r) => (release = () => r(ok()))));
    const first = prefs.toggleFavorite(v('9', 'en'));
    await Promise.resolve();
    expect(await prefs.toggleFavorite(v('9', 'en'))).toBeNull();
    release();
    expect(await first).toBe('added');
    expect(api.addVoiceFavorite).toHaveBeenCalledTimes(1);
  });
});
