// Cloned voices: clone tasks whose demos are ready after a number of polls,
// saving, renaming, deleting and listing clones, and the static host's
// portraits and demo WAVs. POST /__fake/clones/knobs switches scenarios:
// {readyAfterPolls, demoStatus: "ready" | "failed" | "empty", taskFails,
// saveFails}; GET /__fake/clones/state shows tasks and saved clones.
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { FAKE_STATIC_HOST } from '../fonts.ts';
import { guarded, jsonBody, ok, record, refuse, text } from '../sync/envelope.ts';
import { registerStaticFiles } from './static-files.ts';

interface CloneRecord {
  voiceId: string;
  ttsId: string;
  title: string;
  portrait: string;
  lang: string;
  demoAudio: string;
  status: number;
}

interface Task {
  voiceId: string;
  fileId: string;
  polls: number;
  demos: string[];
}

interface Knobs {
  readyAfterPolls: number;
  demoStatus: 'ready' | 'failed' | 'empty';
  taskFails: boolean;
  saveFails: boolean;
}

const DEFAULT_KNOBS: Knobs = { readyAfterPolls: 3, demoStatus: 'ready', taskFails: false, saveFails: false };
const CLONE_FAILED_CODE = 260001;

export function registerCloneRoutes(routes: Map<string, RouteHandler>): void {
  const tasks = new Map<string, Task>();
  const clones: CloneRecord[] = [];
  let knobs: Knobs = { ...DEFAULT_KNOBS };
  let serial = 0;
  onReset(routes, () => {
    tasks.clear();
    clones.length = 0;
    knobs = { ...DEFAULT_KNOBS };
    serial = 0;
  });
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const body = (ctx: RouteContext) => record(jsonBody(ctx), 'body');

  route('POST /api/listening/voices/clones/tasks', (ctx) => {
    const fileId = text(body(ctx).fileId, 'fileId');
    if (knobs.taskFails) return refuse(ctx, CLONE_FAILED_CODE, 'clone task refused');
    serial += 1;
    const voiceId = `clone-${serial}`;
    const demos = [1, 2].map((n) => `${FAKE_STATIC_HOST}/static/file/demo/${voiceId}-${n}.wav`);
    tasks.set(voiceId, { voiceId, fileId, polls: 0, demos });
    ok(ctx, { voiceId });
  });

  route('GET /api/listening/voices/clones/demos', (ctx) => {
    const task = tasks.get(ctx.url.searchParams.get('voiceId') ?? '');
    if (!task) return refuse(ctx, 220404, 'no such clone task');
    task.polls += 1;
    if (task.polls < knobs.readyAfterPolls) return ok(ctx, { status: 2, demoVoiceAudio: [], defaultTitle: '' });
    if (knobs.demoStatus === 'failed') return ok(ctx, { status: 3, demoVoiceAudio: [] });
    ok(ctx, { status: 4, demoVoiceAudio: knobs.demoStatus === 'empty' ? [] : task.demos, defaultTitle: 'My Voice' });
  });

  route('POST /api/listening/voices/clones', (ctx) => {
    const given = body(ctx);
    const voiceId = text(given.voiceId, 'voiceId');
    const demoAudio = text(given.demoVoiceAudio, 'demoVoiceAudio');
    const title = text(given.title, 'title');
    if (knobs.saveFails) return refuse(ctx, CLONE_FAILED_CODE, 'the clone could not be saved');
    const saved: CloneRecord = { voiceId, ttsId: `tts-${voiceId}`, title, portrait: String(given.portrait ?? ''), lang: 'en-US', demoAudio, status: 1 };
    const at = clones.findIndex((c) => c.voiceId === voiceId);
    if (at >= 0) clones.splice(at, 1);
    clones.unshift(saved);
    ok(ctx, {});
  });

  route('PUT /api/listening/voices/clones', (ctx) => {
    const given = body(ctx);
    const clone = clones.find((c) => c.voiceId === text(given.voiceId, 'voiceId'));
    if (!clone) return refuse(ctx, 220404, 'no such clone');
    clone.title = text(given.title, 'title');
    clone.portrait = String(given.portrait ?? '');
    ok(ctx, {});
  });

  route('DELETE /api/listening/voices/clones', (ctx) => {
    const voiceId = text(body(ctx).voiceId, 'voiceId');
    const at = clones.findIndex((c) => c.voiceId === voiceId);
    if (at < 0) return refuse(ctx, 220404, 'no such clone');
    clones.splice(at, 1);
    ok(ctx, {});
  });

  route('GET /api/listening/voices/clones/list', (ctx) => ok(ctx, clones));

  route('POST /__fake/clones/knobs', (ctx) => {
    knobs = { ...knobs, ...(body(ctx) as Partial<Knobs>) };
    ok(ctx, knobs);
  });
  route('POST /__fake/clones/seed', (ctx) => {
    const given = body(ctx).clones;
    for (const item of Array.isArray(given) ? given : []) clones.push(item as CloneRecord);
    ok(ctx, clones);
  });
  routes.set('GET /__fake/clones/state', (ctx) => ok(ctx, { tasks: [...tasks.values()], clones, knobs }));

  registerStaticFiles(routes);
}
