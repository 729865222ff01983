// The voice catalogue and a reader's favourite and recent voices. The lists
// live in memory until the fake is reset; `POST /__fake/voices/knobs` switches
// the catalogue to an error or an empty answer.
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { toneWav } from '../media.ts';

interface Entry {
  voiceId: string;
  voiceType: 'PUBLIC' | 'CLONE';
  addedAt: number;
}

type CatalogueMode = 'ok' | 'error' | 'empty' | 'http-500';

const origin = (ctx: RouteContext) => `https://${ctx.req.headers.host ?? 'api.fake.test'}`;

/** The catalogue the fake lists; samples and portraits are served by the fake itself. */
export function fakeVoiceCatalogue(base: string) {
  const voice = (id: string, name: string, lang: string, gender: string, extra: Record<string, unknown> = {}) => ({
    id,
    voiceId: id,
    name,
    voiceEngine: `engine-${id}`,
    lang,
    gender,
    avatar: `${base}/static/voices/avatar/${id}.png`,
    hIntVoiceURL: `${base}/static/voices/sample/${id}.wav`,
    ...extra,
  });
  return [
    voice('1001', 'Ava', 'en-US', 'female', { textureTags: 'warm,clear', sceneTags: 'novel|news', isRecommend: true }),
    voice('1002', 'Ben', 'en-US', 'male', { textureTags: 'deep/calm', sceneTags: 'novel' }),
    voice('2001', '晓晓', 'zh-CN', '女声', { textureTags: '温柔', sceneTags: '小说' }),
    voice('2002', '云希', 'zh-CN', '男', { textureTags: '沉稳' }),
    voice('x3001', 'Chloé', 'fr-FR', 'woman', { textureTags: 'doux' }),
    voice('4001', 'Fenna', 'nl-NL', 'female'),
    voice('2003', 'Hidden', 'zh-CN', 'male', { voiceEngine: 'yunjiaxin' }),
  ];
}


// A 1x1 transparent PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

function parseVoices(body: string): Entry[] | undefined {
  try {
    const voices = (JSON.parse(body) as { voices?: unknown }).voices;
    if (!Array.isArray(voices) || !voices.length) return undefined;
    const valid = voices.every(
      (v) => typeof v?.voiceId === 'string' && v.voiceId !== '' && (v.voiceType === 'PUBLIC' || v.voiceType === 'CLONE') && Number.isFinite(v.addedAt),
    );
    return valid ? (voices as Entry[]) : undefined;
  } catch {
    return undefined;
  }
}

export function registerVoiceRoutes(routes: Map<string, RouteHandler>): void {
  let mode: CatalogueMode = 'ok';
  let favorites: Entry[] = [];
  let recent: Entry[] = [];
  onReset(routes, () => {
    mode = 'ok';
    favorites = [];
    recent = [];
  });
  const key = (e: Pick<Entry, 'voiceId' | 'voiceType'>) => `${e.voiceType}:${e.voiceId}`;
  const answer = (ctx: RouteContext, value: unknown, status = 200) => replyJson(ctx.req, ctx.res, status, value);
  const invalid = (ctx: RouteContext) => answer(ctx, { code: 400, message: 'invalid voices' });

  routes.set('GET /api/users/v2/voices', (ctx) => {
    if (mode === 'http-500') return answer(ctx, { error: 'voice list failed' }, 500);
    if (mode === 'error') return answer(ctx, { code: 500100, message: 'voice list failed' });
    answer(ctx, { code: 0, data: mode === 'empty' ? [] : fakeVoiceCatalogue(origin(ctx)) });
  });
  routes.set('GET /api/users/v2/voices/recent', (ctx) => answer(ctx, { code: 0, data: recent }));
  routes.set('POST /api/users/v2/voices/recent', (ctx) => {
    const voices = parseVoices(ctx.body);
    if (!voices) return invalid(ctx);
    const added = new Set(voices.map(key));
    recent = [...voices, ...recent.filter((e) => !added.has(key(e)))].slice(0, 50);
    answer(ctx, { code: 0 });
  });
  routes.set('GET /api/users/v2/voices/favorites', (ctx) => answer(ctx, { code: 0, data: favorites }));
  routes.set('POST /api/users/v2/voices/favorites', (ctx) => {
    const voices = parseVoices(ctx.body);
    if (!voices) return invalid(ctx);
    const added = new Set(voices.map(key));
    favorites = [...voices, ...favorites.filter((e) => !added.has(key(e)))];
    answer(ctx, { code: 0 });
  });
  routes.set('DELETE /api/users/v2/voices/favorites/:voiceType/:voiceId', (ctx) => {
    const k = `${ctx.params.voiceType}:${ctx.params.voiceId}`;
    favorites = favorites.filter((e) => key(e) !== k);
    answer(ctx, { code: 0 });
  });
  routes.set('GET /static/voices/sample/:file', (ctx) => {
    ctx.res.writeHead(200, { 'content-type': 'audio/wav', 'access-control-allow-origin': '*' });
    ctx.res.end(toneWav({ seconds: 3, hz: 330, amplitude: 2000 }));
  });
  routes.set('GET /static/voices/avatar/:file', (ctx) => {
    ctx.res.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
    ctx.res.end(PNG);
  });
  routes.set('POST /__fake/voices/knobs', (ctx) => {
    const next = (() => {
      try {
        return (JSON.parse(ctx.body) as { catalogue?: unknown }).catalogue;
      } catch {
        return undefined;
      }
    })();
    if (next !== 'ok' && next !== 'error' && next !== 'empty' && next !== 'http-500') return answer(ctx, { error: 'catalogue must be ok, error, empty or http-500' }, 400);
    mode = next;
    answer(ctx, { ok: true });
  });
}
