// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { hasPolicyFirst, isSanitizedMarkup } from '../sanitize/index.ts';
import { fetchLayerStyles, pageMarkup } from './page-document.ts';

describe('page documents', () => {
  it('hold the policy first, the page viewport and the four layers in order', () => {
    const markup = pageMarkup(612, 792, '.textLayer{}</style><script>alert(1)</script>');
    const doc = new DOMParser().parseFromString(markup, 'text/html');
    expect(isSanitizedMarkup(markup)).toBe(true);
    expect(hasPolicyFirst(doc)).toBe(true);
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe('width=612, height=792');
    expect([...doc.body.children].map((el) => el.id || el.className)).toEqual([
      'canvas',
      'textLayer',
      'pdfParagraphLayer',
      'annotationLayer',
    ]);
    expect(doc.querySelector('script')).toBeNull();
  });

  it('fetch the layer style sheets once, and again after a failure', async () => {
    const failing = vi.fn(async () => new Response('', { status: 404 }));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await fetchLayerStyles(failing)).toBe('');

    const fetcher = vi.fn(async (url: string | URL | Request) => new Response(`/* ${String(url)} */`));
    const first = await fetchLayerStyles(fetcher);
    expect(await fetchLayerStyles(fetcher)).toBe(first);
    expect(fetcher.mock.calls.map(([url]) => url)).toEqual([
      '/vendor/pdfjs/text_layer_builder.css',
      '/vendor/pdfjs/annotation_layer_builder.css',
    ]);
    expect(first).toContain('annotation_layer_builder.css');
  });
});
