// Platform and language of the browser the page runs in.
export type PlatformName = 'ios' | 'android' | 'macos' | 'windows' | 'linux' | '';

export function getPlatform(): PlatformName {
  if (typeof navigator === 'undefined') return 'windows';
  const ua = navigator.userAgent;
  if (/iPhone|iPad|iPod/.test(ua)) return 'ios';
  if (/Android/.test(ua)) return 'android';
  if (/Macintosh|Mac OS X/.test(ua)) return 'macos';
  if (/Windows NT/.test(ua)) return 'windows';
  if (/Linux/.test(ua)) return 'linux';
  return '';
}

export function systemLanguage(): string {
  const language = typeof navigator !== 'undefined' ? navigator.language : '';
  return (language || '').split('-')[0]!.toLowerCase() || 'en';
}

export function isCjkSystemLanguage(): boolean {
  return ['zh', 'ja', 'ko'].includes(systemLanguage());
}

export function preferredLocaleFor(prefix: string): string | undefined {
  const languages = typeof navigator !== 'undefined' ? navigator.languages ?? [navigator.language] : [];
  return languages.find((language) => language.startsWith(prefix));
}
