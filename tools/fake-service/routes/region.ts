// The region probe's answer: this fake is the region's service origin and
// its speech instance "a", as the request reached it (127.0.0.1 or localhost).
import type { RouteContext } from '../service.ts';

export function regionConfig({ req, res }: RouteContext): void {
  const host = req.headers.host ?? '127.0.0.1';
  const body = {
    code: 0,
    data: {
      region: { base: `https://${host}`, name: 'CN' },
      tts: { endpoints: [{ ws: `wss://${host}/ep/a/wapi/v1/tts/oneshot/user/tts` }] },
    },
  };
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}
