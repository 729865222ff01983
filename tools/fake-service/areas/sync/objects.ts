// The object store: stored files by id, signed and expiring addresses for
// book files and upload parts, and downloads with HEAD and byte ranges.
import { createHash, createHmac, timingSafeEqual } from 'node:crypto';
import type { RouteContext, RouteHandler } from '../../service.ts';
import { corsHeaders } from '../reply.ts';
import { newId, stamp, type StoredObject, type SyncState } from './state.ts';

export const OBJECT_PREFIX = '/__oss';

export function md5Hex(bytes: Buffer): string {
  return createHash('md5').update(bytes).digest('hex');
}

/** Stores `bytes` once: the same content gets the id it already has. */
export function storeObject(state: SyncState, bytes: Buffer, name: string, bizType: string): StoredObject {
  const md5 = md5Hex(bytes);
  const known = findObject(state, md5, bytes.length);
  if (known) return known;
  const object: StoredObject = { fileId: `file-${newId(state)}`, name, bizType, md5, bytes, createdAt: stamp(state) };
  state.objects.set(object.fileId, object);
  return object;
}

export function findObject(state: SyncState, md5: string, size: number): StoredObject | undefined {
  const wanted = md5.toLowerCase();
  for (const object of state.objects.values()) if (object.md5 === wanted && object.bytes.length === size) return object;
  return undefined;
}

function signature(state: SyncState, method: string, path: string, expires: number): string {
  return createHmac('sha256', state.signingKey).update(`${method} ${path} ${expires}`).digest('base64url');
}

/** An address of this server for `method` on `path`, good for the configured lifetime. */
export function signedUrl(ctx: RouteContext, state: SyncState, method: string, path: string): string {
  const expires = Date.now() + state.knobs.urlLifetimeMs;
  const query = new URLSearchParams({ expires: String(expires), sig: signature(state, method, path, expires) });
  return `${origin(ctx)}${path}?${query}`;
}

export function origin(ctx: RouteContext): string {
  return `https://${ctx.req.headers.host ?? 'localhost'}`;
}

/** Whether the request carries a good, unexpired signature for `method` on its path. */
export function signatureHolds(ctx: RouteContext, state: SyncState, method: string): boolean {
  const expires = Number(ctx.url.searchParams.get('expires'));
  const given = Buffer.from(ctx.url.searchParams.get('sig') ?? '');
  if (!Number.isSafeInteger(expires) || Date.now() >= expires) return false;
  const wanted = Buffer.from(signature(state, method, ctx.url.pathname, expires));
  return given.length === wanted.length && timingSafeEqual(given, wanted);
}

export function deny(ctx: RouteContext, status: number, message: string): void {
  ctx.res.writeHead(status, { 'content-type': 'text/plain', ...corsHeaders(ctx.req) });
  ctx.res.end(message);
}

export const downloadPath = (fileId: string) => `${OBJECT_PREFIX}/get/${encodeURIComponent(fileId)}`;
export const publicPath = (fileId: string) => `${OBJECT_PREFIX}/public/${encodeURIComponent(fileId)}`;

/** The one range of a "bytes=" header as [first, last], null for none, or "bad". */
function byteRange(header: string | undefined, size: number): [number, number] | null | 'bad' {
  if (header === undefined) return null;
  const match = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!match || (match[1] === '' && match[2] === '')) return 'bad';
  if (match[1] === '') {
    const suffix = Number(match[2]);
    return suffix === 0 || size === 0 ? 'bad' : [Math.max(0, size - suffix), size - 1];
  }
  const first = Number(match[1]);
  const last = match[2] === '' ? size - 1 : Math.min(Number(match[2]), size - 1);
  return first > last || first >= size ? 'bad' : [first, last];
}

function serveObject(ctx: RouteContext, object: StoredObject): void {
  const { req, res } = ctx;
  const size = object.bytes.length;
  const headers = {
    'content-type': 'application/octet-stream',
    'accept-ranges': 'bytes',
    etag: `"${object.md5}"`,
    ...corsHeaders(req),
  };
  const range = byteRange(req.headers.range, size);
  if (range === 'bad') {
    res.writeHead(416, { ...headers, 'content-range': `bytes */${size}` });
    return void res.end();
  }
  const [first, last] = range ?? [0, size - 1];
  const body = object.bytes.subarray(first, last + 1);
  res.writeHead(range ? 206 : 200, {
    ...headers,
    'content-length': String(body.length),
    ...(range ? { 'content-range': `bytes ${first}-${last}/${size}` } : {}),
  });
  res.end(req.method === 'HEAD' ? undefined : body);
}

function objectRoute(state: SyncState, signed: boolean): RouteHandler {
  return (ctx) => {
    // HEAD is signed as GET: both read the same file.
    if (signed && !signatureHolds(ctx, state, 'GET')) return deny(ctx, 403, 'signature expired or invalid');
    const object = state.objects.get(ctx.params.fileId ?? '');
    if (!object) return deny(ctx, 404, 'no such object');
    serveObject(ctx, object);
  };
}

export function registerObjectRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  for (const method of ['GET', 'HEAD']) {
    routes.set(`${method} ${OBJECT_PREFIX}/get/:fileId`, objectRoute(state, true));
    routes.set(`${method} ${OBJECT_PREFIX}/public/:fileId`, objectRoute(state, false));
  }
}
