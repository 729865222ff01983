// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, test } from 'vitest';
import { appEventBus } from '@/core/events';
import { useBookDataStore } from '../store/bookData.ts';
import type { BookData } from '../types.ts';
import { bookRecord } from './configStore.ts';
import { FIXED_LANGUAGES, targetLanguageOptions } from './languageOptions.ts';
import { useBookTranslationStore } from './languageStore.ts';
import { useSourceLanguageSync } from './sourceLanguage.ts';
import { REFRESH_EVENT } from './upload.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Probe({ bookKey }: { bookKey: string }) {
  useBookDataStore((s) => s.booksData[bookKey]?.config);
  const record = bookRecord(bookKey);
  useSourceLanguageSync(bookKey, record?.sourceLanguage, !!record?.translateEnabled);
  return null;
}

let unmount = () => {};
afterEach(() => unmount());

async function mountWith(translateEnabled: boolean) {
  useBookTranslationStore.setState({ bookStates: {} });
  const config = { fullBookTranslateConfigs: { targetLanguage: 'en', sourceLanguage: 'fr', translateEnabled, rememberChoice: true, uploadStatus: 'uploaded' } };
  useBookDataStore.setState({ booksData: { bk: { config } as unknown as BookData } });
  const refreshes: unknown[] = [];
  const listener = (event: { detail: unknown }) => void refreshes.push(event.detail);
  appEventBus.on(REFRESH_EVENT, listener);
  const element = document.createElement('div');
  const root = createRoot(element);
  await act(async () => root.render(<Probe bookKey="bk" />));
  unmount = () => {
    act(() => root.unmount());
    appEventBus.off(REFRESH_EVENT, listener);
  };
  const choose = (code: string) => act(async () => useBookTranslationStore.getState().setSourceLanguage('bk', code));
  return { refreshes, choose };
}

describe('the source language kept in the book record', () => {
  test('every change of the chosen source is saved, and refreshes a running translation each time', async () => {
    const { refreshes, choose } = await mountWith(true);
    await choose('nl');
    expect(bookRecord('bk')).toMatchObject({ sourceLanguage: 'nl', translateEnabled: true, rememberChoice: true });
    await choose('de');
    expect(bookRecord('bk')?.sourceLanguage).toBe('de');
    await choose('de');
    expect(refreshes).toEqual([{ bookKey: 'bk' }, { bookKey: 'bk' }]);
  });

  test('with translation off the record follows without a refresh', async () => {
    const { refreshes, choose } = await mountWith(false);
    await choose('nl');
    expect(bookRecord('bk')?.sourceLanguage).toBe('nl');
    expect(refreshes).toEqual([]);
  });
});

describe('language options of the voice lists', () => {
  test.each([
    ['the exact locale', [{ name: 'A', lang: 'nl-NL' }], 'lang_dutch'],
    ['the first locale of the base language', [{ name: 'A', lang: 'nl' }], 'lang_dutch_belgium'],
    ['the language itself outside the table', [{ name: 'A', lang: 'xx-YY' }], 'xx'],
  ])('label from %s', (_, voices, label) => {
    expect(targetLanguageOptions(voices, [], 'en').map((o) => o.label)).toEqual([label]);
  });

  test('the interface language and the preferred list take their places in it, the rest by code', () => {
    const voices = ['nl-NL', 'fr-FR', 'en-US', 'zh-CN', 'ja-JP', 'ar-SA'].map((lang, i) => ({ name: `v${i}`, lang }));
    expect(targetLanguageOptions(voices, [], 'nl').map((o) => o.code)).toEqual(['nl', 'en', 'zh', 'ar', 'ja', 'fr']);
    expect(targetLanguageOptions([], [], 'nl')).toBe(FIXED_LANGUAGES);
  });
});
