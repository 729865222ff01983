// Tables of contents: the EPUB 3 nav document, the EPUB 2 NCX and the guide.
import type { TocItem } from '../model/index.ts';
import { resolveHref } from './paths.ts';
import { NS, attr, childNamed, childrenNamed, descendantsNamed, normalize, words } from './xml.ts';

export interface NavList {
  label: string;
  type: string[];
  list: TocItem[];
}

const epubType = (el: Element) => words(el.getAttributeNS(NS.EPUB, 'type') ?? attr(el, 'type'));

function navItems(ol: Element | null, base: string, withType: boolean): TocItem[] {
  return childrenNamed(ol, 'li').map((li) => {
    const a = childNamed(li, 'a') ?? childNamed(li, 'span');
    const href = a?.localName === 'a' ? a.getAttribute('href') : null;
    const item: TocItem = {
      label: normalize(a?.textContent) || normalize(a?.getAttribute('title')),
      href: href ? resolveHref(href, base) : '',
      subitems: null,
    };
    const nested = childNamed(li, 'ol');
    if (nested) item.subitems = navItems(nested, base, withType);
    if (withType && a) item.type = epubType(a);
    return item;
  });
}

/** Every nav element of a nav document, with its heading and epub:type. */
export function readNav(doc: Document, base: string): NavList[] {
  return descendantsNamed(doc, 'nav').map((nav) => {
    const type = epubType(nav);
    const heading = Array.from(nav.children).find((c) => /^h[1-6]$/.test(c.localName));
    return { label: normalize(heading?.textContent), type, list: navItems(childNamed(nav, 'ol'), base, type.includes('landmarks')) };
  });
}

function navPoints(parent: Element | null, name: string, base: string): TocItem[] {
  return childrenNamed(parent, name).map((point) => {
    const label = normalize(childNamed(childNamed(point, 'navLabel'), 'text')?.textContent);
    const src = childNamed(point, 'content')?.getAttribute('src');
    const nested = navPoints(point, name, base);
    return { label, href: src ? resolveHref(src, base) : '', subitems: nested.length ? nested : null };
  });
}

export function readNCX(doc: Document, base: string): { toc: TocItem[]; pageList: TocItem[] } {
  const root = doc.documentElement;
  return {
    toc: navPoints(childNamed(root, 'navMap'), 'navPoint', base),
    pageList: navPoints(childNamed(root, 'pageList'), 'pageTarget', base),
  };
}

export interface GuideReference {
  type: string[];
  title: string;
  href: string;
}

export function readGuide(opf: Document, base: string): GuideReference[] {
  return childrenNamed(childNamed(opf.documentElement, 'guide'), 'reference').map((ref) => ({
    type: words(ref.getAttribute('type')),
    title: ref.getAttribute('title') ?? '',
    href: resolveHref(ref.getAttribute('href') ?? '', base),
  }));
}
