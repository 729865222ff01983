// The static host's generated files: voice portraits 1–7, clone demo WAVs and
// avatars, small enough to build per request and answered with CORS.
import { deflateSync } from 'node:zlib';
import type { RouteHandler } from '../../service.ts';
import { corsHeaders } from '../reply.ts';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A solid 16×16 RGB PNG. */
export function solidPng(rgb: [number, number, number]): Buffer {
  const size = 16;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.from([0, ...Array.from({ length: size }, () => rgb).flat()]);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(pixels)), chunk('IEND', Buffer.alloc(0))]);
}

/** One second of a quiet tone as 16-bit mono PCM WAV. */
export function toneWav(hz = 440, seconds = 1, rate = 16_000): Buffer {
  const count = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + count * 2);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + count * 2, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; i++) wav.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 6000), 44 + i * 2);
  return wav;
}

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
    return n ? send(ctx, 'audio/wav', toneWav(330 + 110 * Number(n))) : missing(ctx);
  });
  routes.set('GET /static/file/avatar/:file', (ctx) => {
    const n = /^(\d+)\.png$/.exec(ctx.params.file ?? '')?.[1];
    return n ? send(ctx, 'image/png', solidPng(PORTRAIT_COLOURS[Number(n) % PORTRAIT_COLOURS.length]!)) : missing(ctx);
  });
}
