// Large and odd replies for the authenticated fetch: `size` zero bytes
// (default 70 MiB) written as the client reads, and a redirect the page
// must refuse.
import type { RouteHandler } from '../service.ts';
import { corsHeaders } from './reply.ts';

export const DOWNLOAD_ROUTE = 'GET /vadu/messaging/file/v1/download';
export const BYTES_ROUTE = 'GET /api/fake/bytes';
export const REDIRECT_ROUTE = 'GET /api/fake/redirect';

const MiB = 1024 * 1024;
const chunk = Buffer.alloc(MiB);

export const bytesRoute: RouteHandler = ({ req, res, url }) =>
  new Promise<void>((resolve) => {
    const asked = Number(url.searchParams.get('size'));
    const size = url.searchParams.has('size') && Number.isSafeInteger(asked) && asked >= 0 ? asked : 70 * MiB;
    res.writeHead(200, {
      'content-type': 'application/octet-stream',
      'content-length': String(size),
      ...corsHeaders(req),
    });
    let left = size;
    const write = () => {
      while (left > 0) {
        const part = Math.min(MiB, left);
        left -= part;
        if (!res.write(part === MiB ? chunk : chunk.subarray(0, part))) return void res.once('drain', write);
      }
      res.end();
      resolve();
    };
    res.on('close', resolve);
    write();
  });

export const redirectRoute: RouteHandler = ({ req, res }) => {
  res.writeHead(302, { location: '/api/configs', ...corsHeaders(req) });
  res.end();
};
