import i18next, { type i18n as I18n } from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import en from '@/public/locales/en.json';
import { lazyHttpBackend } from './backend.ts';
import { FALLBACK_LANGUAGES, isUiLanguage } from './languages.ts';
import { followDateLocale } from './moment.ts';

// English is carried in the entry so that the error screens never show keys;
// the other tables come from /locales/ when first needed.
export const i18n: I18n = i18next.createInstance();

export const i18nReady: Promise<unknown> = i18n
  .use(lazyHttpBackend())
  .use(LanguageDetector)
  .use(initReactI18next)
  .init({
    resources: { en: { translation: en } },
    partialBundledLanguages: true,
    load: 'currentOnly',
    ns: ['translation'],
    defaultNS: 'translation',
    fallbackLng: FALLBACK_LANGUAGES,
    nsSeparator: false,
    keySeparator: '.',
    // React writes texts as text nodes; nothing here becomes markup.
    interpolation: { escapeValue: false },
    detection: {
      order: ['localStorage', 'navigator'],
      lookupLocalStorage: 'i18nextLng',
      caches: ['localStorage'],
    },
    backend: {
      loadPath: (languages: string[]) => {
        const language = languages[0] ?? '';
        return isUiLanguage(language) && language !== 'en' ? `/locales/${language}.json` : '';
      },
    },
    react: { useSuspense: true },
  })
  .catch((error: unknown) => console.error('i18n init failed', error));

i18n.on('languageChanged', (language) => {
  console.info('Language changed to', language);
  followDateLocale(language);
});
