// Archive paths of an EPUB: hrefs are resolved against the file they appear in.
const ROOT = 'https://book.invalid/';

export function resolveHref(href: string, base: string): string {
  try {
    const decoded = href.replace(/%2c/gi, ',').replace(/%3a/gi, ':');
    if (base.includes(':') && !base.startsWith('OEBPS')) return new URL(decoded, base).href;
    const url = new URL(decoded, ROOT + encodeURI(base));
    if (url.origin !== new URL(ROOT).origin) return href;
    return decodeURIComponent(url.pathname.slice(1)) + decodeURIComponent(url.hash);
  } catch (e) {
    console.warn(`Could not resolve ${href} against ${base}`, e);
    return href;
  }
}

export function splitHref(href: string): [string, string] {
  const i = href.indexOf('#');
  return i < 0 ? [href, ''] : [href.slice(0, i), href.slice(i + 1)];
}

/** `to` as seen from the folder of `from`. */
export function relativePath(from: string, to: string): string {
  const a = from.split('/').slice(0, -1);
  const b = to.split('/');
  let i = 0;
  while (i < a.length && i < b.length - 1 && a[i] === b[i]) i++;
  return [...Array(a.length - i).fill('..'), ...b.slice(i)].join('/');
}

export const isExternal = (href: string) => /^(?!blob:)[a-z][a-z0-9+.-]*:/i.test(href);
