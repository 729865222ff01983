// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import * as sanitize from '../sanitize/index.ts';
import { frameSandbox, markupType, TRUSTED_SANDBOX } from './frame-trust.ts';

const PAGE = '<!DOCTYPE html><html><head><title>t</title></head><body><p>x</p></body></html>';
const META = `<meta http-equiv="Content-Security-Policy" content="${sanitize.BOOK_POLICY}">`;

afterEach(() => vi.restoreAllMocks());

describe('which frames may run the engine', () => {
  test('sanitised HTML and XHTML get scripts; the same text changed by a byte does not', () => {
    const html = sanitize.sanitizeBookMarkup(PAGE, 'text/html').markup;
    const xhtml = sanitize.sanitizeBookMarkup(
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head></head><body/></html>',
      'application/xhtml+xml',
    ).markup;
    // what the sanitiser read back already is not parsed again
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    expect(frameSandbox(html, 'text/html')).toBe(TRUSTED_SANDBOX);
    expect(frameSandbox(xhtml, markupType(xhtml))).toBe(TRUSTED_SANDBOX);
    expect(parse).not.toHaveBeenCalled();
    expect(frameSandbox(html + ' ', 'text/html')).toBe('');
  });

  test('sanitised markup framed as another type than it was read back as is parsed as that type', () => {
    const html = sanitize.sanitizeBookMarkup(PAGE, 'text/html').markup;
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    expect(frameSandbox(html, 'application/xhtml+xml')).toBe('');
    expect(parse).toHaveBeenCalledWith(html, 'application/xhtml+xml');
  });

  test('markup with the policy first that the sanitiser never produced gets no scripts', () => {
    const lookalike = PAGE.replace('<head>', `<head>${META}`).replace('<p>x</p>', '<p>never sanitised</p>');
    expect(frameSandbox(lookalike, 'text/html')).toBe('');
  });

  test.each([
    ['the policy after another element', PAGE.replace('<title>t</title>', `<title>t</title>${META}`)],
    ['no policy at all', PAGE],
    ['a different policy', PAGE.replace('<head>', `<head>${META.replace("script-src 'none'", "script-src 'self'")}`)],
    ['XHTML that does not parse', '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head>' + META + '<body></html>'],
  ])('sanitiser-made markup with %s gets no scripts', (_name, markup) => {
    vi.spyOn(sanitize, 'isSanitizedMarkup').mockReturnValue(true);
    expect(frameSandbox(markup, markupType(markup))).toBe('');
  });

  test.each([
    ['<?xml version="1.0"?><html/>', undefined, 'application/xhtml+xml'],
    ['<html xmlns="http://www.w3.org/1999/xhtml"><head/></html>', undefined, 'application/xhtml+xml'],
    ['<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">', undefined, 'text/html'],
    ['<html>', undefined, 'text/html'],
    ['<html>', 'application/xhtml+xml; charset=utf-8', 'application/xhtml+xml'],
    ['<?xml version="1.0"?><html/>', 'text/html', 'text/html'],
  ])('%s served as %s parses as %s', (markup, declared, type) => {
    expect(markupType(markup, declared)).toBe(type);
  });
});
