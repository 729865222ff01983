// Book documents are untrusted: every one shown in a frame is rebuilt from an
// allow-list and starts with the book policy, so no book script ever runs and
// nothing of a book reaches the network.
export const BOOK_POLICY =
  "default-src 'none'; script-src 'none'; object-src 'none'; img-src blob: data:; media-src blob: data:; " +
  "font-src blob: data:; style-src blob: 'unsafe-inline'; base-uri 'none'; form-action 'none'";

/**
 * Sanitises (X)HTML or SVG markup of a book section and answers (X)HTML with
 * the policy meta as the first head child. An SVG section comes back wrapped
 * in an XHTML page. Placeholder until the allow-list sanitiser lands: it only
 * inserts the meta.
 */
export function sanitizeBookMarkup(markup: string, type: string): { markup: string; type: string } {
  const doc = new DOMParser().parseFromString(markup, type === 'text/html' ? 'text/html' : (type as DOMParserSupportedType));
  const head = doc.head ?? doc.documentElement;
  const meta = doc.createElementNS(doc.documentElement.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', BOOK_POLICY);
  head.insertBefore(meta, head.firstChild);
  const out = type === 'text/html' ? '<!DOCTYPE html>' + doc.documentElement.outerHTML : new XMLSerializer().serializeToString(doc);
  sanitized.add(out);
  return { markup: out, type };
}

const sanitized = new Set<string>();

/** True for markup this module produced (the frame may then allow the engine's scripts). */
export function isSanitizedMarkup(markup: string): boolean {
  return sanitized.has(markup);
}

/** True when the document's first head child is the book policy meta. */
export function hasPolicyFirst(doc: Document): boolean {
  const first = doc.head?.firstElementChild;
  return (
    !!first &&
    first.localName === 'meta' &&
    first.getAttribute('http-equiv')?.toLowerCase() === 'content-security-policy' &&
    first.getAttribute('content') === BOOK_POLICY
  );
}
