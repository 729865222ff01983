export const UI_LANGUAGES = ['zh-CN', 'zh-TW', 'en', 'ja', 'ko', 'es', 'fr', 'hi', 'ru'] as const;
export type UiLanguage = (typeof UI_LANGUAGES)[number];

const RUSSIAN_FIRST = ['kk', 'ky', 'tk', 'uz', 'ug', 'tt'];

export const FALLBACK_LANGUAGES: Record<string, string[]> = {
  'zh-HK': ['zh-TW', 'zh-CN', 'en'],
  'zh-TW': ['zh-CN', 'en'],
  ...Object.fromEntries(RUSSIAN_FIRST.map((code) => [code, ['ru', 'en']])),
  default: ['en'],
};

export function isUiLanguage(code: string): code is UiLanguage {
  return (UI_LANGUAGES as readonly string[]).includes(code);
}

// The date library's locale for an interface language; English for the rest.
export function momentLocaleOf(language: string): string {
  if (language === 'en' || language.startsWith('en-')) return 'en';
  const table: Record<string, string> = {
    'zh-CN': 'zh-cn',
    'zh-TW': 'zh-tw',
    ja: 'ja',
    ko: 'ko',
    es: 'es',
    fr: 'fr',
    hi: 'hi',
    ru: 'ru',
  };
  return table[language] ?? 'en';
}
