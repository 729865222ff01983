import { hasPolicyFirst, isSanitizedMarkup, sanitizedAs } from '../sanitize/index.ts';

// The engine's own listeners only run in a frame that allows scripts, so that
// is granted to nothing but sanitised markup that starts with the book policy.
export const TRUSTED_SANDBOX = 'allow-same-origin allow-scripts';
export const UNTRUSTED_SANDBOX = '';

export function markupType(markup: string, declared?: string): DOMParserSupportedType {
  if (declared && /xhtml|xml/i.test(declared)) return 'application/xhtml+xml';
  if (declared && /html/i.test(declared)) return 'text/html';
  if (/^\s*<\?xml/.test(markup)) return 'application/xhtml+xml';
  const xhtml = /^\s*(?:<!--[\s\S]*?-->\s*)*<html[^>]*\sxmlns=["']http:\/\/www\.w3\.org\/1999\/xhtml["']/i.test(markup);
  return xhtml ? 'application/xhtml+xml' : 'text/html';
}

export function frameSandbox(markup: string, type: DOMParserSupportedType): string {
  if (!isSanitizedMarkup(markup)) return UNTRUSTED_SANDBOX;
  // the sanitiser read this very text back as this type, with the policy first
  if (sanitizedAs(markup) === type) return TRUSTED_SANDBOX;
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(markup, type);
  } catch {
    return UNTRUSTED_SANDBOX;
  }
  if (doc.getElementsByTagName('parsererror').length) return UNTRUSTED_SANDBOX;
  return hasPolicyFirst(doc) ? TRUSTED_SANDBOX : UNTRUSTED_SANDBOX;
}
