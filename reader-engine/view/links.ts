// Clicks on links inside a shown section. Outside addresses never open in the
// page: http and https go to the desktop's URL opener, anything else is refused.
import type { Book } from '../model/index.ts';

export type OpenExternal = (url: string) => Promise<void> | void;

const FALLBACK_EXTERNAL = /^(?!blob:)[a-z][a-z0-9+.-]*:/i;

function schemeOf(href: string): string {
  try {
    return new URL(href).protocol;
  } catch {
    return '';
  }
}

/** Hands an outside address to the opener when it may open; says whether it did. */
export function openOutside(href: string, open: OpenExternal): boolean {
  const scheme = schemeOf(href);
  if (scheme !== 'http:' && scheme !== 'https:') {
    // the address itself may carry personal data: only its scheme is logged
    console.warn(`Not opening a book link of scheme ${scheme || '(none)'}`);
    return false;
  }
  Promise.resolve()
    .then(() => open(href))
    .catch((error: unknown) => console.error('Could not open book link', error));
  return true;
}

export interface LinkHost {
  readonly book: Book | null;
  /** Dispatches a cancelable event; false when a listener cancelled it. */
  dispatch(type: 'external-link' | 'link', detail: { a: Element; href: string }): boolean;
  goTo(href: string): unknown;
  openExternal: OpenExternal;
}

const XLINK = 'http://www.w3.org/1999/xlink';
const SVG = 'http://www.w3.org/2000/svg';

/** A link's address, also an SVG link's xlink:href. */
export function hrefOf(el: Element): string | null {
  return el.getAttribute('href') ?? el.getAttributeNS(XLINK, 'href');
}

// Every element a browser would follow when activated: HTML a and area,
// SVG a, MathML and anything else with an href. In SVG, href on an image or
// a use names a resource, so only the link around it counts.
function linkOf(target: EventTarget | null): Element | null {
  let node = target as Node | null;
  if (node && node.nodeType !== 1) node = node.parentNode;
  for (let el = node as Element | null; el && el.nodeType === 1; el = el.parentElement) {
    if (hrefOf(el) !== null && (el.namespaceURI !== SVG || el.localName === 'a')) return el;
  }
  return null;
}

async function resolves(book: Book, href: string): Promise<boolean> {
  try {
    return !!(await book.resolveHref?.(href));
  } catch {
    return false;
  }
}

export async function followLink(host: LinkHost, a: Element, index: number): Promise<void> {
  const { book } = host;
  if (!book) return;
  const section = book.sections[index];
  const raw = hrefOf(a) ?? '';
  const href = section?.resolveHref ? section.resolveHref(raw) : raw;
  const external = book.isExternal ? book.isExternal(href) : FALLBACK_EXTERNAL.test(href);
  if (external) {
    if (host.dispatch('external-link', { a, href })) openOutside(href, host.openExternal);
    return;
  }
  let target = href;
  const hash = raw.indexOf('#');
  if (!(await resolves(book, href)) && hash >= 0) {
    const fragment = raw.slice(hash);
    target = section?.resolveHref ? section.resolveHref(fragment) : fragment;
  }
  if (host.dispatch('link', { a, href: target })) await host.goTo(target);
}

/** Takes over every activation of a link in the document; the frame itself never follows one. */
export function handleLinks(host: LinkHost, doc: Document, index: number): void {
  doc.addEventListener('click', (event) => {
    const a = linkOf(event.target);
    if (!a) return;
    event.preventDefault();
    followLink(host, a, index).catch((error: unknown) => console.error('Link handling failed', error));
  });
  // a middle click would open the link on its own
  doc.addEventListener('auxclick', (event) => {
    if (linkOf(event.target)) event.preventDefault();
  });
}
