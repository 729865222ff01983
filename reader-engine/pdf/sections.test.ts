import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { nodePdfjs, toBlob } from '../../tools/fixtures/pdf/node-setup.ts';
import { hasPolicyFirst } from '../sanitize/index.ts';
import { makePDF } from './index.ts';

// pdf.js parses and renders in this thread: seconds on a busy machine.
describe('page sections', { timeout: 60_000 }, () => {
  it('cache their page document unless loaded fresh', async () => {
    // The library runs in Node here; the page markup needs a parser.
    const { DOMParser } = new JSDOM().window;
    vi.stubGlobal('DOMParser', DOMParser);
    vi.stubGlobal('fetch', async () => new Response('.textLayer{}'));
    const book = await makePDF(toBlob(await fixtureBytes('text.pdf')), { setup: await nodePdfjs() });
    const [first, second] = book.sections;
    const cached = first!.load();
    expect(first!.load()).toBe(cached);
    const fresh = first!.load(true);
    expect(fresh).not.toBe(cached);
    const [a, b, other] = await Promise.all([cached, fresh, second!.load()]);
    expect(a.srcdoc).toBe(b.srcdoc);
    expect(a.src).not.toBe(b.src);
    expect(other.srcdoc).toContain('width=612, height=792');
    expect(hasPolicyFirst(new DOMParser().parseFromString(a.srcdoc, 'text/html'))).toBe(true);
    expect(typeof a.onZoom).toBe('function');
    expect(typeof a.onUnload).toBe('function');
    book.destroy();
    vi.unstubAllGlobals();
  });
});
