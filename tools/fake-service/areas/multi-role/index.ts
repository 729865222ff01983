// Multi-role reading: parse status per book, voice plans, selection and SSML.
// Each enabled book walks a status sequence, one step per status request
// (default QUEUED → PROCESSING → SUCCESS). POST /__fake/multi-role
// {"sequence": [...], "lowerCase"?: bool, "ssml"?: "voices" | "empty",
// "failures"?: {"<operation>": n}} scripts it; GET /__fake/multi-role answers
// the recorded enables, selections and SSML requests.
// Avatars: GET /static/multi-role/avatars/<colour>.png (CORS answered) and
// /static/multi-role/avatars-nocors/<colour>.png (no CORS, taints a canvas).
import { corsHeaders } from '../../cors.ts';
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { guarded, jsonBody, ok, record, refuse, text } from '../sync/envelope.ts';
import { AVATAR_COLOURS } from './avatars.ts';
import { solidPng } from '../media.ts';

export const DEFAULT_SEQUENCE = ['QUEUED', 'PROCESSING', 'SUCCESS'];
const FAILED_CODE = 500001;

interface Plan {
  planId: string;
  planName: string;
  planType: 'SMART' | 'CUSTOM';
  bindings: { characterId: string; voiceType: string; voiceId: string }[];
}

interface BookState {
  contentResourceId: string;
  step: number;
  sequence: string[];
  custom: Plan[];
  selected: { selectedType: string; selectedId: string };
}

interface Script {
  sequence: string[];
  lowerCase: boolean;
  ssml: 'voices' | 'empty';
  failures: Record<string, number>;
}

const VOICES = [
  { voiceId: 'mr_narrator', voiceName: 'Narrator', colour: 'red' },
  { voiceId: 'mr_hero', voiceName: 'Hero', colour: 'green' },
  { voiceId: 'mr_heroine', voiceName: 'Heroine', colour: 'blue' },
  { voiceId: 'mr_elder', voiceName: 'Elder', colour: 'yellow' },
];

const ROLES = [
  { characterId: 'c-hero', name: 'Li Ming', gender: 'MALE', ageGroup: 'YOUTH', desc: 'The hero', classicLines: 'We go at dawn & we do not <stop>.', group: 'MAIN' },
  { characterId: 'c-heroine', name: 'Wang Fang', gender: 'FEMALE', ageGroup: 'YOUTH', desc: 'The heroine', classicLines: 'Then I go with you.', group: 'MAIN' },
  { characterId: 'c-elder', name: 'Old Zhang', gender: 'MALE', ageGroup: 'ELDER', desc: 'The innkeeper', classicLines: 'Tea first.', group: 'MORE' },
  { characterId: 'narrator', name: 'Narrator', gender: 'MALE', ageGroup: 'ADULT', desc: 'The narration', classicLines: 'It was late.', group: 'OTHER' },
];

const freshScript = (): Script => ({ sequence: [...DEFAULT_SEQUENCE], lowerCase: false, ssml: 'voices', failures: {} });

export function registerMultiRoleRoutes(routes: Map<string, RouteHandler>): void {
  const books = new Map<string, BookState>();
  const byResource = new Map<string, BookState>();
  let script = freshScript();
  let planSeq = 0;
  const log = { enables: [] as unknown[], selections: [] as unknown[], ssml: [] as unknown[], deletes: [] as unknown[] };
  onReset(routes, () => {
    books.clear();
    byResource.clear();
    script = freshScript();
    planSeq = 0;
    for (const list of Object.values(log)) list.length = 0;
  });
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const origin = (ctx: RouteContext) => `https://${ctx.req.headers.host ?? 'localhost'}`;
  const avatar = (ctx: RouteContext, colour: string) => `${origin(ctx)}/static/multi-role/avatars/${colour}.png`;
  const failing = (op: string) => {
    const left = script.failures[op] ?? 0;
    if (left > 0) script.failures[op] = left - 1;
    return left > 0;
  };
  const caseOf = (status: string) => (script.lowerCase ? status.toLowerCase() : status);

  function find(ctx: RouteContext, from: Record<string, unknown>): BookState | undefined {
    const crid = typeof from.contentResourceId === 'string' ? from.contentResourceId : '';
    if (crid) return byResource.get(crid);
    const bookId = typeof from.bookId === 'string' ? from.bookId : '';
    return bookId ? books.get(bookId) : undefined;
  }
  const status = (book: BookState) => {
    const current = book.sequence[Math.min(book.step, book.sequence.length - 1)]!;
    const done = book.step >= book.sequence.length - 1;
    return {
      contentResourceId: book.contentResourceId,
      sharedParseStatus: caseOf(current),
      progress: { phase: book.step < 1 ? 'ROLE_EXTRACT' : 'VOICE_MATCH', percent: done ? 100 : book.step * 30, estimatedRemainingSeconds: done ? 0 : 90 },
    };
  };
  const voice = (ctx: RouteContext, voiceId: string) => {
    const v = VOICES.find((x) => x.voiceId === voiceId) ?? VOICES[0]!;
    return { voiceId: v.voiceId, voiceEngine: v.voiceId, voiceType: 'PUBLIC', voiceName: v.voiceName, voiceAvatar: avatar(ctx, v.colour) };
  };
  const scripts = (ctx: RouteContext, plan: Plan) => plan.bindings.map((b) => ({ ...voice(ctx, b.voiceId), text: `Sample line of ${b.characterId}.` }));
  const smart = (): Plan => ({
    planId: 'smart-1',
    planName: 'Smart plan',
    planType: 'SMART',
    bindings: ROLES.map((r, i) => ({ characterId: r.characterId, voiceType: 'PUBLIC', voiceId: VOICES[i % VOICES.length]!.voiceId })),
  });
  const plans = (ctx: RouteContext, book: BookState) => ({
    selected: book.selected,
    smartPlan: { ...smart(), previewScripts: scripts(ctx, smart()) },
    customPlans: book.custom.map((p) => ({ ...p, previewScripts: scripts(ctx, p) })),
  });
  const ready = (book: BookState) => ['SUCCESS', 'PARTIAL_SUCCESS', 'PARTIAL_RETRY_REQUIRED'].includes(book.sequence[Math.min(book.step, book.sequence.length - 1)]!.toUpperCase());

  route('GET /api/multi-role/books/status', (ctx) => {
    const book = find(ctx, Object.fromEntries(ctx.url.searchParams));
    if (!book) return ok(ctx, { sharedParseStatus: null });
    const answer = status(book);
    book.step = Math.min(book.step + 1, book.sequence.length - 1);
    ok(ctx, answer);
  });
  route('POST /api/multi-role/books/enable', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    text(body.position, 'position');
    text(body.lang, 'lang');
    log.enables.push(body);
    if (failing('enable')) return refuse(ctx, FAILED_CODE, 'enable failed');
    let book = find(ctx, body);
    if (!book) {
      const bookId = text(body.bookId, 'bookId');
      book = { contentResourceId: `cr-${bookId}`, step: 0, sequence: [...script.sequence], custom: [], selected: { selectedType: 'SMART', selectedId: 'smart-1' } };
      books.set(bookId, book);
      byResource.set(book.contentResourceId, book);
    } else if (!ready(book)) book.step = 0;
    const answer = status(book);
    book.step = Math.min(book.step + 1, book.sequence.length - 1);
    ok(ctx, answer);
  });
  const withBook = (ctx: RouteContext, from: Record<string, unknown>) => {
    const book = find(ctx, from);
    if (!book) refuse(ctx, 404001, 'content resource not found');
    return book;
  };
  route('GET /api/multi-role/books/voice-plans', (ctx) => {
    const book = withBook(ctx, Object.fromEntries(ctx.url.searchParams));
    if (book) ok(ctx, plans(ctx, book));
  });
  route('GET /api/multi-role/books/voice-plan-detail', (ctx) => {
    const query = Object.fromEntries(ctx.url.searchParams);
    const book = withBook(ctx, query);
    if (!book) return;
    const plan = query.planId === 'ROLES' ? null : query.planId === 'smart-1' ? smart() : book.custom.find((p) => p.planId === query.planId);
    const bound = (id: string) => plan?.bindings.find((b) => b.characterId === id);
    const groups = ['MAIN', 'MORE', 'OTHER'].map((groupType) => ({
      groupType,
      items: ROLES.filter((r) => r.group === groupType).map(({ group: _, ...r }) => {
        const b = bound(r.characterId);
        return { ...r, ...(b ? { ...voice(ctx, b.voiceId), lang: 'zh', langDetail: 'zh-CN' } : {}) };
      }),
    }));
    ok(ctx, { planId: plan?.planId ?? 'ROLES', planName: plan?.planName ?? '', roleGroups: groups });
  });
  const bindingsOf = (value: unknown) =>
    (Array.isArray(value) ? value : []).map((b) => record(b, 'binding')).map((b) => ({ characterId: text(b.characterId, 'characterId'), voiceType: String(b.voiceType ?? 'PUBLIC'), voiceId: text(b.voiceId, 'voiceId') }));
  route('POST /api/multi-role/books/voice-plan/create', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const book = withBook(ctx, body);
    if (!book) return;
    const plan: Plan = { planId: `custom-${++planSeq}`, planName: text(body.planName, 'planName'), planType: 'CUSTOM', bindings: bindingsOf(body.bindings) };
    book.custom.push(plan);
    ok(ctx, { planId: plan.planId });
  });
  route('POST /api/multi-role/books/voice-plan/update', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const book = withBook(ctx, body);
    if (!book) return;
    const plan = book.custom.find((p) => p.planId === body.planId);
    if (!plan) return refuse(ctx, 404002, 'plan not found');
    plan.planName = text(body.planName, 'planName');
    plan.bindings = bindingsOf(body.bindings);
    ok(ctx, null);
  });
  route('POST /api/multi-role/books/voice-plan/delete', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const book = withBook(ctx, body);
    if (!book) return;
    log.deletes.push(body);
    book.custom = book.custom.filter((p) => p.planId !== body.planId);
    if (book.selected.selectedId === body.planId) book.selected = { selectedType: 'SMART', selectedId: 'smart-1' };
    ok(ctx, { selected: book.selected });
  });
  route('POST /api/multi-role/books/voice-selection/update', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const book = withBook(ctx, body);
    if (!book) return;
    log.selections.push(body);
    if (failing('selection')) return refuse(ctx, FAILED_CODE, 'selection failed');
    book.selected = { selectedType: String(body.selectedType ?? 'NONE'), selectedId: String(body.selectedId ?? '') };
    ok(ctx, { selected: book.selected });
  });
  route('POST /api/multi-role/books/ssml', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    log.ssml.push(body);
    const book = withBook(ctx, body);
    if (!book) return;
    if (failing('ssml')) return refuse(ctx, FAILED_CODE, 'ssml failed');
    if (script.ssml === 'empty') return ok(ctx, { ssml: '' });
    const escaped = text(body.text, 'text').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    ok(ctx, { ssml: `<speak><voice name="mr_narrator">${escaped}</voice></speak>` });
  });

  routes.set('POST /__fake/multi-role', (ctx) => {
    let parsed: Partial<Script>;
    try {
      parsed = JSON.parse(ctx.body) as Partial<Script>;
    } catch {
      return refuse(ctx, 400, 'multi-role script is not JSON');
    }
    script = { ...script, ...parsed, failures: { ...script.failures, ...(parsed.failures ?? {}) } };
    ok(ctx, { ok: true });
  });
  routes.set('GET /__fake/multi-role', (ctx) => ok(ctx, { ...log, books: Object.fromEntries([...books].map(([id, b]) => [id, { ...b }])) }));

  const png = (cors: boolean): RouteHandler => ({ req, res, params }) => {
    const colour = AVATAR_COLOURS[String(params.file ?? '').replace(/\.png$/, '')];
    if (!colour) {
      res.writeHead(404, cors ? corsHeaders(req) : {}).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'image/png', 'cache-control': 'no-store', ...(cors ? corsHeaders(req) : {}) });
    res.end(solidPng(colour, 48));
  };
  routes.set('GET /static/multi-role/avatars/:file', png(true));
  routes.set('GET /static/multi-role/avatars-nocors/:file', png(false));
}
