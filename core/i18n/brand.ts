/// <reference types="vite/client" />
export interface BrandConfig {
  isNewApp: boolean;
  name: string;
  logo: string;
  logoText: string;
  favicon: string;
  iosScheme: string;
  iosAppUrl: string;
  shareULinkOrigin: string;
  contactEmail: string;
  termsUrl: string;
  privacyUrl: string;
}

const env: Record<string, unknown> = import.meta.env ?? {};
const setting = (name: string): string => (typeof env[name] === 'string' ? (env[name] as string) : '');

export function getBrandConfig(isNewApp = true): BrandConfig {
  return {
    isNewApp,
    name: 'Folivox AI',
    logo: '/logo-black.png',
    logoText: '/logo-text.svg',
    favicon: '/favicon.ico',
    iosScheme: 'dorezoriz',
    iosAppUrl: setting('VITE_IOS_APP_URL'),
    shareULinkOrigin: setting('VITE_SHARE_ULINK_ORIGIN'),
    contactEmail: setting('VITE_CONTACT_EMAIL'),
    termsUrl: setting('VITE_TERMS_URL'),
    privacyUrl: setting('VITE_PRIVACY_URL'),
  };
}

const BARE_NAME = /\bFolivox\b(?! AI)/g;

export function applyBrandName(text: string, isNewApp = true): string {
  return isNewApp ? text.replace(BARE_NAME, 'Folivox AI') : text;
}

export function useBrand(): BrandConfig {
  return getBrandConfig();
}
