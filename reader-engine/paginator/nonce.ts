// The shell writes a fresh nonce into this meta of the page; the page must
// work without one, so a missing nonce only leaves the attribute off.
const NONCE_META = 'meta[name="folivox-style-nonce"]';
const PLACEHOLDER = '__FOLIVOX_STYLE_NONCE__';

export function styleNonce(doc: Document = document): string | null {
  const meta = doc.querySelector(NONCE_META)?.getAttribute('content');
  if (meta && meta !== PLACEHOLDER) return meta;
  for (const style of doc.querySelectorAll('style')) {
    const nonce = style.nonce || style.getAttribute('nonce');
    if (nonce) return nonce;
  }
  return null;
}

export function createStyle(doc: Document, nonce: string | null, text = ''): HTMLStyleElement {
  const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style') as HTMLStyleElement;
  if (nonce) style.setAttribute('nonce', nonce);
  style.textContent = text;
  return style;
}
