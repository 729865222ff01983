import { momentLocaleOf } from './languages.ts';

const loaders: Record<string, () => Promise<unknown>> = {
  'zh-cn': () => import('moment/locale/zh-cn'),
  'zh-tw': () => import('moment/locale/zh-tw'),
  ja: () => import('moment/locale/ja'),
  ko: () => import('moment/locale/ko'),
  es: () => import('moment/locale/es'),
  fr: () => import('moment/locale/fr'),
  hi: () => import('moment/locale/hi'),
  ru: () => import('moment/locale/ru'),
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
