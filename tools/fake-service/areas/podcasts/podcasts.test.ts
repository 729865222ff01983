import { describe, expect, it } from 'vitest';
import { matchPath, type RouteContext, type RouteHandler } from '../../service.ts';
import { registerPodcastRoutes } from './index.ts';

function routesWithStore() {
  const routes = new Map<string, RouteHandler>();
  let n = 0;
  registerPodcastRoutes(routes, () => ({ fileId: `file-${++n}` }));
  return routes;
}

// Picks the route as the service does: the exact key first, then patterns in order.
function call(routes: Map<string, RouteHandler>, method: string, path: string, body: unknown = {}) {
  let handler = routes.get(`${method} ${path.split('?')[0]}`);
  let params: Record<string, string> = {};
  if (!handler) {
    for (const [key, h] of routes) {
      if (!key.startsWith(`${method} `) || !key.includes('/:')) continue;
      const found = matchPath(key.slice(method.length + 1), path.split('?')[0]!);
      if (found) {
        handler = h;
        params = found;
        break;
      }
    }
  }
  let text = '';
  const ctx = {
    req: { headers: { host: 'api.fake.test', origin: 'http://localhost' } },
    res: { writeHead: () => {}, end: (t: string) => (text = t) },
    url: new URL(`https://api.fake.test${path}`),
    body: JSON.stringify(body),
    params,
  } as unknown as RouteContext;
  void handler!(ctx);
  return JSON.parse(text);
}

describe('fake podcasts area', () => {
  it('steps status sequences per query, with found: false once deleted; status/query is not a podcast id', () => {
    const routes = routesWithStore();
    call(routes, 'POST', '/__fake/podcasts/seed', {
      podcasts: [{ podcastId: 'p1', statuses: [{ state: 'GENERATING' }, { state: 'PLAYABLE_GENERATING' }, { state: 'FAILED', retryAllowed: false }] }],
    });
    const states = () => call(routes, 'POST', '/api/reading/podcasts/status/query', { podcastIds: ['p1'] }).data.statuses[0];
    expect([states().state, states().state, states().state]).toEqual(['PLAYABLE_GENERATING', 'FAILED', 'FAILED']);
    expect(call(routes, 'POST', '/api/reading/podcasts/p1/retry', { requestId: 'r2' }).code).toBe(300003);
    expect(call(routes, 'DELETE', '/api/reading/podcasts/p1').code).toBe(0);
    expect(states()).toEqual({ podcastId: 'p1', found: false });
    expect(call(routes, 'GET', '/api/reading/podcasts/p1').code).toBe(300000);
  });

  it('answers details whose once-failing address is good after the second fetch', () => {
    const routes = routesWithStore();
    call(routes, 'POST', '/__fake/podcasts/seed', { podcasts: [{ podcastId: 'p2', segmentCount: 2, failOnceSegment: 1, failAlwaysSegment: 0 }] });
    const urls = () => call(routes, 'GET', '/api/reading/podcasts/p2').data.segments.map((s: { audioUrl: string }) => new URL(s.audioUrl).pathname);
    expect(urls()).toEqual(['/fake/podcasts/expired/p2/0.wav', '/fake/podcasts/expired/p2/1.wav']);
    expect(urls()).toEqual(['/fake/podcasts/expired/p2/0.wav', '/__oss/public/file-2']);
  });
});
