export { i18n, i18nReady } from './setup.ts';
export { resolvedLanguage, translate, useT, useUiLanguage } from './hooks.ts';
export { applyBrandName, getBrandConfig, useBrand, type BrandConfig } from './brand.ts';
export { FALLBACK_LANGUAGES, UI_LANGUAGES, momentLocaleOf, type UiLanguage } from './languages.ts';
