import { momentLocaleOf } from './languages.ts';

// The ES module locales register on the same copy of the library that
// `import('moment')` answers; the UMD ones under moment/locale/ would not.
const loaders: Record<string, () => Promise<unknown>> = {
  'zh-cn': () => import('moment/dist/locale/zh-cn'),
  'zh-tw': () => import('moment/dist/locale/zh-tw'),
  ja: () => import('moment/dist/locale/ja'),
  ko: () => import('moment/dist/locale/ko'),
  es: () => import('moment/dist/locale/es'),
  fr: () => import('moment/dist/locale/fr'),
  hi: () => import('moment/dist/locale/hi'),
  ru: () => import('moment/dist/locale/ru'),
};

let wanted = 'en';

export async function followDateLocale(language: string): Promise<void> {
  const locale = momentLocaleOf(language);
  wanted = locale;
  let moment: typeof import('moment');
  try {
    // The date library stays out of the entry until a language is set.
    moment = (await import('moment')).default;
    await loaders[locale]?.();
  } catch (error) {
    console.error('date locale failed to load', locale, error);
    return;
  }
  // A later change may have overtaken this one while its locale loaded.
  if (wanted === locale) moment.locale(locale);
}
