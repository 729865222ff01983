// AI podcasts: options, creation, retries, status sequences stepped by each
// status query, the active list, history, the inbox dot, details whose
// segment audio lives in the object store, and the generation event stream.
//   POST /__fake/podcasts/seed {podcasts?: PodcastSeed[], next?: PodcastSeed, options?}
// Segment addresses are on the service's own host unless a seed names an
// origin (the test bundle's object storage, an outside host); covers are on
// an outside host, which the page must never ask.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { onReset } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { frame, writeScriptedStream, type StreamEnding, type StreamStep } from '../scripted-stream.ts';
import { origin, publicPath } from '../sync/objects.ts';
import { toneWav } from './wav.ts';

export interface StreamScript {
  /** Events in order; `segment` names a segment by index, sent as SEGMENT_READY. */
  events: { event: string; data?: Record<string, unknown>; segment?: number; delayMs?: number; raw?: string }[];
  ending?: StreamEnding;
}

export interface PodcastSeed {
  podcastId?: string;
  bookId?: string;
  title?: string;
  mode?: string;
  /** Statuses answered by successive status queries; the last one repeats. */
  statuses?: Record<string, unknown>[];
  /** Listed by GET /active (its current status). */
  active?: boolean;
  /** In the book's history. */
  history?: boolean;
  segmentCount?: number;
  segmentMs?: number;
  /** Segments present in the details; the rest come through the stream. */
  knownSegments?: number;
  state?: string;
  /** The details answer this code instead. */
  detailsCode?: number;
  /** This segment's address fails until the details are fetched again. */
  failOnceSegment?: number;
  /** This segment's address always fails. */
  failAlwaysSegment?: number;
  /** One script per connection; the last repeats. */
  streams?: StreamScript[];
  /** Segment addresses on this origin instead of the service's own. */
  audioOrigin?: string;
}

export const OUTSIDE_COVER_ORIGIN = 'https://static.invalid';

interface FakePodcast extends PodcastSeed {
  podcastId: string;
  step: number;
  detailsFetched: number;
  connections: number;
  urls: string[];
  deleted: boolean;
  requestId?: string;
  createdAt: number;
}

interface State {
  podcasts: Map<string, FakePodcast>;
  next: PodcastSeed | null;
  options: Record<string, unknown>;
  counter: number;
}

const DEFAULT_OPTIONS = {
  canCreate: true,
  modes: ['DIALOGUE', 'DEEP_DIVE'],
  languages: ['en-US', 'zh-CN', 'fr-FR'],
  languageDefaults: [],
  preference: null,
};

const DEFAULT_STATUSES = [{ state: 'QUEUED' }, { state: 'GENERATING', readinessProgress: 40 }, { state: 'PLAYABLE_GENERATING' }, { state: 'SUCCESS' }];

function parse(body: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(body);
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const ok = (ctx: RouteContext, data?: unknown) => replyJson(ctx.req, ctx.res, 200, { code: 0, data });
const fail = (ctx: RouteContext, code: number, msg = 'podcast error') => replyJson(ctx.req, ctx.res, 200, { code, msg });

export function registerPodcastRoutes(routes: Map<string, RouteHandler>, store: (bytes: Buffer, name: string, bizType: string) => { fileId: string }): void {
  const state: State = { podcasts: new Map(), next: null, options: { ...DEFAULT_OPTIONS }, counter: 0 };
  onReset(routes, () => {
    state.podcasts.clear();
    state.next = null;
    state.options = { ...DEFAULT_OPTIONS };
    state.counter = 0;
  });

  function add(seed: PodcastSeed): FakePodcast {
    state.counter += 1;
    const podcastId = seed.podcastId ?? `pod-${state.counter}`;
    const count = seed.segmentCount ?? 2;
    const urls: string[] = [];
    for (let i = 0; i < count; i++) urls.push(store(toneWav(seed.segmentMs ?? 600, 300 + 40 * i + state.counter), `${podcastId}-${i}.wav`, 'podcast').fileId);
    const podcast: FakePodcast = {
      statuses: DEFAULT_STATUSES,
      state: 'SUCCESS',
      ...seed,
      podcastId,
      step: 0,
      detailsFetched: 0,
      connections: 0,
      urls,
      deleted: false,
      createdAt: Date.now(),
    };
    state.podcasts.set(podcastId, podcast);
    return podcast;
  }

  const current = (p: FakePodcast) => p.statuses![Math.min(p.step, p.statuses!.length - 1)] ?? {};
  const statusOf = (p: FakePodcast, extra: Record<string, unknown> = {}) => ({
    podcastId: p.podcastId,
    requestId: p.requestId,
    bookId: p.bookId,
    title: p.title ?? 'Fake Podcast',
    coverUrl: `${OUTSIDE_COVER_ORIGIN}/cover/${p.podcastId}.png`,
    createdAt: p.createdAt,
    found: true,
    ...current(p),
    ...extra,
  });

  const segmentMs = (p: FakePodcast) => p.segmentMs ?? 600;
  function segment(ctx: RouteContext, p: FakePodcast, index: number) {
    const at = p.audioOrigin ?? origin(ctx);
    const bad =
      index === p.failAlwaysSegment || (index === p.failOnceSegment && p.detailsFetched <= 1)
        ? `${at}/fake/podcasts/expired/${encodeURIComponent(p.podcastId)}/${index}.wav`
        : `${at}${publicPath(p.urls[index]!)}`;
    const ms = segmentMs(p);
    return {
      segmentIndex: index,
      startMs: index * ms,
      durationMs: ms,
      audioUrl: bad,
      role: index % 2 ? 'GUEST' : 'HOST',
      speaker: index % 2 ? 'Guest' : 'Host',
      text: `Segment ${index} speaks. Then it ends.`,
      textTimestamps: [
        { text: 'Segment', bg: 0, ed: ms / 4 },
        { text: String(index), bg: ms / 4, ed: ms / 2 },
        { text: 'speaks.', bg: ms / 2, ed: (3 * ms) / 4 },
        { text: 'Then it ends.', bg: (3 * ms) / 4, ed: ms },
      ],
    };
  }

  const byId = (ctx: RouteContext) => {
    const p = state.podcasts.get(ctx.params.podcastId ?? '');
    return p && !p.deleted ? p : undefined;
  };

  routes.set('POST /__fake/podcasts/seed', (ctx) => {
    const body = parse(ctx.body) as { podcasts?: PodcastSeed[]; next?: PodcastSeed; options?: Record<string, unknown> };
    const made = (body.podcasts ?? []).map((seed) => add(seed).podcastId);
    if (body.next) state.next = body.next;
    if (body.options) state.options = { ...DEFAULT_OPTIONS, ...body.options };
    replyJson(ctx.req, ctx.res, 200, { podcastIds: made });
  });

  routes.set('GET /api/reading/podcasts/options', (ctx) => {
    if (!ctx.url.searchParams.get('bookId')) return fail(ctx, 100000);
    ok(ctx, state.options);
  });

  routes.set('POST /api/reading/podcasts', (ctx) => {
    const request = parse(ctx.body);
    if (!request.bookId || !request.requestId || !Array.isArray(request.roleVoices) || request.roleVoices.length === 0) return fail(ctx, 100000);
    const seed = state.next ?? {};
    state.next = null;
    const p = add({ bookId: String(request.bookId), mode: String(request.mode ?? ''), title: 'Fake Podcast', ...seed });
    p.requestId = String(request.requestId);
    ok(ctx, statusOf(p, { state: 'QUEUED', readinessProgress: 0 }));
  });

  routes.set('POST /api/reading/podcasts/status/query', (ctx) => {
    const ids = parse(ctx.body).podcastIds;
    const statuses = (Array.isArray(ids) ? ids : []).map((id) => {
      const p = state.podcasts.get(String(id));
      if (!p || p.deleted) return { podcastId: String(id), found: false };
      p.step += 1;
      return statusOf(p);
    });
    ok(ctx, { statuses });
  });

  routes.set('GET /api/reading/podcasts/active', (ctx) => {
    ok(ctx, { statuses: [...state.podcasts.values()].filter((p) => p.active && !p.deleted).map((p) => statusOf(p)) });
  });

  routes.set('GET /api/reading/podcasts/history', (ctx) => {
    const bookId = ctx.url.searchParams.get('bookId');
    const items = [...state.podcasts.values()]
      .filter((p) => p.history && !p.deleted && p.bookId === bookId)
      .reverse()
      .map((p) => ({ ...statusOf(p, { state: p.state }), mode: p.mode ?? 'DIALOGUE', durationMs: (p.segmentCount ?? 2) * segmentMs(p), playableAt: p.createdAt }));
    ok(ctx, { items });
  });

  routes.set('GET /api/reading/podcasts/inbox/indicator', (ctx) => {
    const bookId = ctx.url.searchParams.get('bookId');
    ok(ctx, { hasNewPodcast: [...state.podcasts.values()].some((p) => p.history && !p.deleted && p.bookId === bookId) });
  });

  routes.set('GET /api/reading/podcasts/events/:podcastId', (ctx) => {
    const p = byId(ctx);
    if (!p) return fail(ctx, 300000);
    const scripts = p.streams ?? [{ events: [{ event: 'GENERATION_FINISHED', data: { durationMs: (p.segmentCount ?? 2) * segmentMs(p) } }] }];
    const script = scripts[Math.min(p.connections, scripts.length - 1)]!;
    p.connections += 1;
    const steps: StreamStep[] = script.events.map((e, i) => ({
      delayMs: e.delayMs ?? 20,
      raw:
        e.raw ??
        frame({
          event: e.event,
          data: JSON.stringify(e.segment !== undefined ? { segment: segment(ctx, p, e.segment) } : (e.data ?? {})),
        }).replace(/^/, `id: ${p.podcastId}-${p.connections}-${i}\n`),
    }));
    return writeScriptedStream(ctx.req, ctx.res, steps, script.ending ?? 'end');
  });

  routes.set('POST /api/reading/podcasts/:podcastId/retry', (ctx) => {
    const p = byId(ctx);
    if (!p) return fail(ctx, 300000);
    const last = current(p);
    if (last.state !== 'FAILED' || last.retryAllowed === false) return fail(ctx, 300003);
    p.requestId = String(parse(ctx.body).requestId ?? '');
    p.statuses = DEFAULT_STATUSES;
    p.step = 0;
    ok(ctx, statusOf(p));
  });

  routes.set('GET /api/reading/podcasts/:podcastId', (ctx) => {
    const p = byId(ctx);
    if (!p) return fail(ctx, 300000);
    if (p.detailsCode) return fail(ctx, p.detailsCode);
    p.detailsFetched += 1;
    const count = p.segmentCount ?? 2;
    const known = Math.min(count, p.knownSegments ?? count);
    const segments = Array.from({ length: known }, (_, i) => segment(ctx, p, i));
    ok(ctx, {
      podcastId: p.podcastId,
      segments,
      durationMs: known * segmentMs(p),
      latestSegmentIndex: known - 1,
      state: p.state,
      generationProgress: p.state === 'SUCCESS' ? 100 : 50,
      title: p.title ?? 'Fake Podcast',
      coverUrl: '',
      speakers: [{ voiceId: 'v-host', role: 'HOST' }, { voiceId: 'v-guest', role: 'GUEST' }],
      languageCode: 'en-US',
      bookId: p.bookId,
    });
  });

  routes.set('DELETE /api/reading/podcasts/:podcastId', (ctx) => {
    const p = byId(ctx);
    if (!p) return fail(ctx, 300000);
    p.deleted = true;
    ok(ctx);
  });

  routes.set('GET /fake/podcasts/expired/:podcastId/:file', (ctx) => {
    ctx.res.writeHead(403, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
    ctx.res.end('expired');
  });
}
