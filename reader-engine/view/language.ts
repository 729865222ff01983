// The book's language as the view uses it: a canonical tag for documents and
// search, whether it is CJK, and its writing direction where the platform knows it.
export interface BookLanguage {
  canonical?: string;
  locale?: Intl.Locale;
  isCJK?: boolean;
  direction?: 'ltr' | 'rtl';
}

const CJK = new Set(['zh', 'ja', 'ko']);

type TextInfo = { direction?: string };
type WithTextInfo = Intl.Locale & { getTextInfo?: () => TextInfo; textInfo?: TextInfo };

// Newer engines have the method, older ones the getter.
function directionOf(locale: WithTextInfo): 'ltr' | 'rtl' | undefined {
  const info = typeof locale.getTextInfo === 'function' ? locale.getTextInfo() : locale.textInfo;
  const direction = info?.direction;
  return direction === 'ltr' || direction === 'rtl' ? direction : undefined;
}

export function bookLanguage(language: unknown): BookLanguage {
  const tag = Array.isArray(language) ? language[0] : language;
  if (typeof tag !== 'string' || !tag.trim()) return {};
  try {
    const locale = new Intl.Locale(tag.trim()) as WithTextInfo;
    const canonical = Intl.getCanonicalLocales(locale.toString())[0] ?? locale.toString();
    return { canonical, locale, isCJK: CJK.has(locale.language), direction: directionOf(locale) };
  } catch (error) {
    console.warn(`Unreadable book language ${JSON.stringify(tag)}`, error);
    return {};
  }
}
