// The static host's generated files: voice portraits 1–7, clone demo WAVs and
// avatars, small enough to build per request and answered with CORS.
import type { RouteHandler } from '../../service.ts';
import { corsHeaders } from '../reply.ts';
import { solidPng, toneWav } from '../media.ts';

const PORTRAIT_COLOURS: [number, number, number][] = [
  [230, 120, 110],
  [110, 170, 230],
  [120, 200, 140],
  [240, 190, 90],
  [170, 130, 220],
  [90, 200, 200],
  [200, 200, 200],
];

function send(ctx: Parameters<RouteHandler>[0], type: string, bytes: Buffer): void {
  ctx.res.writeHead(200, { 'content-type': type, 'content-length': String(bytes.length), ...corsHeaders(ctx.req) });
  ctx.res.end(bytes);
}

function missing(ctx: Parameters<RouteHandler>[0]): void {
  ctx.res.writeHead(404, corsHeaders(ctx.req)).end();
}

export function registerStaticFiles(routes: Map<string, RouteHandler>): void {
  routes.set('GET /static/file/default/voice_portrait/:file', (ctx) => {
    const n = /^([1-7])\.png$/.exec(ctx.params.file ?? '')?.[1];
    return n ? send(ctx, 'image/png', solidPng(PORTRAIT_COLOURS[Number(n) - 1]!)) : missing(ctx);
  });
  routes.set('GET /static/file/demo/:file', (ctx) => {
    const n = /^[\w-]+-(\d+)\.wav$/.exec(ctx.params.file ?? '')?.[1];
    return n ? send(ctx, 'audio/wav', toneWav({ seconds: 1, hz: 330 + 110 * Number(n), rate: 16_000 })) : missing(ctx);
  });
  routes.set('GET /static/file/avatar/:file', (ctx) => {
    const n = /^(\d+)\.png$/.exec(ctx.params.file ?? '')?.[1];
    return n ? send(ctx, 'image/png', solidPng(PORTRAIT_COLOURS[Number(n) % PORTRAIT_COLOURS.length]!)) : missing(ctx);
  });
}
