// The reader's fonts: the service's font list (GET /api/configs/font), the
// static-file host's font path and a web-font style sheet with its face, all
// answered with faces of Debian's fonts-dejavu-core. The test bundle's hosts
// (.env.e2e) reach this fake through Chromium's host-resolver rules.
import { readFile, stat } from 'node:fs/promises';
import type { RouteHandler } from '../service.ts';
import { corsHeaders, replyJson } from './reply.ts';

export const FAKE_STATIC_HOST = 'https://static.fake.test';
export const FAKE_WEB_FONT_HOST = 'https://fonts.fake.test';
const DEJAVU = '/usr/share/fonts/truetype/dejavu';
// Only these files are served, by their plain names.
const FACES = new Set(['DejaVuSans.ttf', 'DejaVuSerif.ttf', 'DejaVuSansMono.ttf']);

export const FAKE_FONT_FAMILY = 'DejaVu Sans Fake';
export const fakeFontUrl = (file = 'DejaVuSans.ttf') => `${FAKE_STATIC_HOST}/static/file/static/font/en/${file}`;

const fontList: RouteHandler = async ({ req, res }) => {
  const size = (await stat(`${DEJAVU}/DejaVuSans.ttf`)).size;
  replyJson(req, res, 200, {
    code: 0,
    msg: 'success',
    data: [
      { id: 1, name: FAKE_FONT_FAMILY, url: fakeFontUrl(), size, platform: 'English' },
      { id: 2, name: 'Missing Face', url: fakeFontUrl('Missing.ttf'), platform: 'English' },
    ],
  });
};

const face: RouteHandler = async ({ req, res, params }) => {
  const file = params.file ?? '';
  if (!FACES.has(file)) {
    res.writeHead(404, corsHeaders(req)).end();
    return;
  }
  const bytes = await readFile(`${DEJAVU}/${file}`);
  res.writeHead(200, { 'content-type': 'font/ttf', 'content-length': String(bytes.length), ...corsHeaders(req) });
  res.end(bytes);
};

const sheet: RouteHandler = ({ req, res }) => {
  res.writeHead(200, { 'content-type': 'text/css', ...corsHeaders(req) });
  res.end(`@font-face { font-family: "Bitter"; font-style: normal; font-weight: 400; src: url(${FAKE_WEB_FONT_HOST}/faces/DejaVuSerif.ttf) format("truetype"); }
@font-face { font-family: "思源宋体"; src: url(${FAKE_STATIC_HOST}/static/file/static/font/zh-CN/%E6%80%9D%E6%BA%90%E5%AE%8B%E4%BD%93.otf); }
`);
};

export function registerFontRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('GET /api/configs/font', fontList);
  routes.set('GET /static/file/static/font/:lang/:file', face);
  routes.set('GET /faces/:file', face);
  routes.set('GET /css/web-fonts.css', sheet);
}
