export type UrlKind = 'inbook' | 'blob' | 'dataImage' | 'web' | 'mailto' | 'unsafe';

// Browsers ignore whitespace and control characters when they read a scheme,
// so "java\tscript:" is still a script URL.
export function urlKind(value: string): UrlKind {
  const url = value.replace(/[\u0000-\u0020\u007f-\u009f]/g, '');
  if (/^[/\\]{2}/.test(url)) return 'unsafe';
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(url)?.[1]?.toLowerCase();
  // MOBI and KF8 name their own places and resources with these schemes.
  if (!scheme || scheme === 'filepos' || scheme === 'kindle') return 'inbook';
  if (scheme === 'blob') return 'blob';
  if (scheme === 'http' || scheme === 'https') return 'web';
  if (scheme === 'mailto') return 'mailto';
  if (scheme === 'data' && /^data:image\//i.test(url)) return 'dataImage';
  return 'unsafe';
}

/**
 * What a link may point at: the view decides what actually opens. Links
 * resolve through the book, so a blob: document is never a link's target.
 */
export const isSafeLink = (value: string) => ['inbook', 'web', 'mailto'].includes(urlKind(value));

/** What a resource may load from: nothing outside the book. */
export const isSafeResource = (value: string) => ['inbook', 'blob', 'dataImage'].includes(urlKind(value));
