// The share landing page's decisions: the code, the visitor's device, the
// app links, and where adding the shared books leads.
import type { BrandConfig } from '@/core/i18n';

export const APP_LINK_WAIT_MS = 3_000;

export function shareCodeOf(code: string | undefined): string | null {
  const value = (code ?? '').trim();
  return value && value !== '_' ? value : null;
}

export type Device = 'desktop' | 'android' | 'android-wechat' | 'ios';

export function deviceOf(userAgent: string): Device {
  if (/iPhone|iPad|iPod/i.test(userAgent)) return 'ios';
  if (/Android/i.test(userAgent)) return /MicroMessenger/i.test(userAgent) ? 'android-wechat' : 'android';
  return 'desktop';
}

function linkQuery(shareId: string, bookIds: string[], bookCount: number): string {
  return new URLSearchParams({ shareId, bookids: bookIds.join(','), open: String(bookCount <= 1) }).toString();
}

export function desktopAppLink(shareId: string, bookIds: string[], bookCount: number): string {
  return `folivox://action/addBooks?${linkQuery(shareId, bookIds, bookCount)}`;
}

export function mobileLinks(brand: Pick<BrandConfig, 'iosScheme' | 'shareULinkOrigin'>, shareId: string, bookIds: string[], bookCount: number) {
  const query = linkQuery(shareId, bookIds, bookCount);
  const origin = brand.shareULinkOrigin.replace(/\/+$/, '');
  return {
    scheme: `${brand.iosScheme}://openapp?${query}`,
    universal: origin ? `${origin}/openapp?${query}` : '',
    download: `/download?${query}`,
  };
}

export type AfterAdd = { kind: 'reader'; id: string } | { kind: 'library' };

/** Where the desktop visitor goes once the books are on the shelf. */
export function afterAdd(
  answered: readonly { bookId?: string }[] | undefined,
  selected: readonly string[],
  single: boolean,
  shelf: readonly { bookId?: string; hash: string }[],
): AfterAdd {
  if (!single) return { kind: 'library' };
  const id = answered?.find((book) => book.bookId)?.bookId;
  if (id) return { kind: 'reader', id };
  const first = selected[0];
  const copy = shelf.find((book) => book.bookId === first || book.hash === first);
  const key = copy?.bookId ?? copy?.hash;
  return key ? { kind: 'reader', id: key } : { kind: 'library' };
}

/** The download menu: only configured http(s) addresses. */
export function downloadLinks(settings: { iosAppUrl: string; androidAppUrl: string; browserExtensionUrl: string }): { key: string; url: string }[] {
  return [
    { key: 'share_download_ios', url: settings.iosAppUrl },
    { key: 'share_download_android', url: settings.androidAppUrl },
    { key: 'share_download_extension', url: settings.browserExtensionUrl },
  ].filter((item) => /^https?:\/\//i.test(item.url));
}
