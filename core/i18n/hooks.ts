import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import { applyBrandName } from './brand.ts';
import { i18n } from './setup.ts';

type Options = Record<string, unknown>;

export function useT() {
  const { t, i18n: instance } = useTranslation('translation', { i18n });
  const translate = useCallback(
    (key: string, options?: Options) => applyBrandName(String(t(key, options as never))),
    [t],
  );
  return { t: translate, i18n: instance };
}

export function resolvedLanguage(): string {
  return i18n.resolvedLanguage || i18n.language || 'en';
}

export function useUiLanguage(): string {
  const { i18n: instance } = useTranslation('translation', { i18n });
  return instance.resolvedLanguage || instance.language || 'en';
}

export function translate(key: string, options?: Options): string {
  return applyBrandName(String(i18n.t(key, options as never)));
}
