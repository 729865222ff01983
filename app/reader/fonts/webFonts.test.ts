import { expect, test, vi } from 'vitest';
import { buildSettings } from '@/core/env';
import { createWebFontFaces } from './webFonts.ts';

test('without web-font style sheets nothing is fetched and no face is given', () => {
  const fetch = vi.fn();
  const faces = createWebFontFaces({ stylesheets: [], staticHost: '', fetch }, () => {});
  expect(faces.facesFor(['Bitter', 'MiSans L3'])).toBe('');
  expect(fetch).not.toHaveBeenCalled();
  // an unset build setting is empty
  expect(buildSettings()).toMatchObject({ staticHost: '', webFontStylesheets: [] });
});

test('the faces of the families in use are fetched once and handed on as blob: sources', async () => {
  const sheet = '@font-face { font-family: "Bitter"; src: url(/f/bitter.woff2) format("woff2"); } @font-face { font-family: Roboto; src: url(/f/roboto.woff2); }';
  const fetch = vi.fn(async (url: string) => (url.endsWith('.css') ? new Response(sheet) : new Response(new Uint8Array(8))));
  const changed = vi.fn();
  const faces = createWebFontFaces(
    { stylesheets: ['https://fonts.test/css/a.css'], staticHost: '', fetch: fetch as never, createObjectURL: () => 'blob:face-1' },
    changed,
  );
  expect(faces.facesFor(['Bitter'])).toBe('');
  await vi.waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
  expect(faces.facesFor(['Bitter'])).toContain('url("blob:face-1")');
  expect(faces.facesFor(['Bitter'])).not.toContain('https://fonts.test');
  expect(fetch.mock.calls.map((c) => c[0])).toEqual(['https://fonts.test/css/a.css', 'https://fonts.test/f/bitter.woff2']);
});
