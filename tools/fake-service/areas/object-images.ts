// The public object storage's images, as the page fetches them itself:
//   GET /t/book_cover/<name>  "missing*" 404; "huge*" 11 MB of PNG-looking
//                             bytes; "page*" an HTML page; any other name a
//                             small PNG, served as octet-stream so the page
//                             must type it from its bytes.
//   GET /t/avatar/<name>      the same PNG.
// GET /__fake/object-images/hits answers how often each path was asked.
import { onReset, type RouteContext, type RouteHandler } from '../service.ts';
import { corsHeaders, replyJson } from './reply.ts';

/** The test bundle's object storage host (its `VITE_OBJECT_STORAGE_HOST`), which the browser maps to this service. */
export const FAKE_OBJECT_STORAGE = 'https://oss.fake.test';

// An 8 x 8 opaque orange PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP438GAFWEXHbQSAHHCYcFrRny5AAAAAElFTkSuQmCC',
  'base64',
);
const HUGE = Buffer.concat([PNG.subarray(0, 8), Buffer.alloc(11 * 1024 * 1024)]);

export function registerObjectImageRoutes(routes: Map<string, RouteHandler>): void {
  const hits = new Map<string, number>();
  onReset(routes, () => hits.clear());
  const send = (ctx: RouteContext, status: number, body: Buffer, type: string) => {
    ctx.res.writeHead(status, { 'content-type': type, 'content-length': String(body.length), ...corsHeaders(ctx.req) });
    ctx.res.end(body);
  };
  const image = (ctx: RouteContext) => {
    hits.set(ctx.url.pathname, (hits.get(ctx.url.pathname) ?? 0) + 1);
    const name = ctx.params.name ?? '';
    if (name.startsWith('missing')) return send(ctx, 404, Buffer.from('not found'), 'text/plain');
    if (name.startsWith('huge')) return send(ctx, 200, HUGE, 'image/png');
    if (name.startsWith('page')) return send(ctx, 200, Buffer.from('<html></html>'), 'text/html');
    send(ctx, 200, PNG, 'application/octet-stream');
  };
  routes.set('GET /t/book_cover/:name', image);
  routes.set('GET /t/avatar/:name', image);
  routes.set('GET /__fake/object-images/hits', (ctx) => replyJson(ctx.req, ctx.res, 200, Object.fromEntries(hits)));
}
