// @vitest-environment jsdom
import { readFile } from 'node:fs/promises';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { applyBrandName, i18n, i18nReady, momentLocaleOf } from './index.ts';

describe('applyBrandName', () => {
  test.each([
    ['Folivox reader', 'Folivox AI reader'],
    ['Folivox AI', 'Folivox AI'],
    ['Folivox', 'Folivox AI'],
    ['Folivoxes and Folivox.', 'Folivoxes and Folivox AI.'],
  ])('%s -> %s', (text, expected) => expect(applyBrandName(text)).toBe(expected));

  test('the old brand keeps its name', () => expect(applyBrandName('Folivox reader', false)).toBe('Folivox reader'));
});

describe('translations', () => {
  test('English is carried: dotted keys address nested texts and colons are no namespace', async () => {
    await i18nReady;
    await i18n.changeLanguage('en');
    expect(i18n.t('diagnostics.title')).toBe('Diagnostic logs');
    expect(i18n.t('diagnostics.dropped', { count: 3 })).toBe('Dropped entries: 3');
    expect(i18n.t('a:b')).toBe('a:b');
  });

  describe('tables over HTTP', () => {
    afterEach(async () => {
      vi.unstubAllGlobals();
      await i18n.changeLanguage('en');
    });

    test('a language of its own is fetched from /locales/ on first use; one without a table asks nothing', async () => {
      const fetched: string[] = [];
      vi.stubGlobal('fetch', async (url: string) => {
        fetched.push(String(url));
        return new Response(await readFile(`public${url}`, 'utf8'), { status: 200, headers: { 'content-type': 'application/json' } });
      });
      await i18nReady;
      await i18n.changeLanguage('de');
      expect(i18n.t('common_close')).toBe('Close');
      expect(fetched).toEqual([]);
      await i18n.changeLanguage('fr');
      expect(i18n.t('common_close')).toBe('Fermer');
      expect(fetched).toEqual(['/locales/fr.json']);
    });
  });

  test('interpolated values are passed through as text', async () => {
    await i18nReady;
    expect(i18n.t('diagnostics.dropped', { count: '<b>' })).toBe('Dropped entries: <b>');
  });

  test.each([
    ['zh-HK', ['zh-HK', 'zh-TW', 'zh-CN', 'en']],
    ['zh-TW', ['zh-TW', 'zh-CN', 'en']],
    ['kk', ['kk', 'ru', 'en']],
    ['de', ['de', 'en']],
  ])('%s falls back through %j', (language, chain) => {
    expect(i18n.services.languageUtils.toResolveHierarchy(language)).toEqual(chain);
  });

  test.each([
    ['en-GB', 'en'],
    ['zh-CN', 'zh-cn'],
    ['hi', 'hi'],
    ['de', 'en'],
  ])('date locale of %s is %s', (language, locale) => expect(momentLocaleOf(language)).toBe(locale));
});
