// What the multi-role browser test runs: the picker's multi-role tab on an
// open book, the service reached on the fake through CORS, and the
// per-batch transform called directly.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { setServiceTransport } from '@/core/net/index.ts';
import { loadServiceConfig } from '@/core/startup/index.ts';
import { useBookDataStore } from '@/app/reader/store/bookData.ts';
import { useTTSStore } from '@/app/reader/store/tts.ts';
import { clearMultiRoleSelection, installMultiRole, MultiRolePlanTab } from '@/app/reader/tts/multiRole/index.ts';
import { createMultiRoleTransform, useMultiRoleConfigStore, type MultiRoleSelection } from '@/tts/multiRole/index.ts';
import { useTTSVoiceListStore } from '@/tts/voices/index.ts';
import { getCache } from '@/core/theme/index.ts';
import { AVATAR_CACHE_KEY, customPlanAvatar } from '@/app/reader/tts/multiRole/avatar.ts';

export const BOOK_KEY = 'book-mr';
const chosen: Array<{ selection: MultiRoleSelection; playImmediate: boolean }> = [];

export async function setup(apiOrigin: string): Promise<{ wsTtsHost: string; enabled: boolean }> {
  setServiceTransport((input, init) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url, location.href);
    return fetch(`${apiOrigin}${url.pathname}${url.search}`, init);
  });
  await loadServiceConfig();
  installMultiRole();
  useBookDataStore.getState().setBookData(BOOK_KEY, {
    id: BOOK_KEY,
    book: { hash: 'hash-mr', bookId: 'b-mr', title: '三人行', author: 'A', format: 'EPUB' } as never,
    config: { location: 'epubcfi(/6/4!/4/2/1:0)', ttsLocation: { location: 'epubcfi(/6/4!/4/2/1:0)', mark: '40' } } as never,
    file: null,
    bookDoc: null,
  });
  useTTSStore.getState().setBookLang(BOOK_KEY, 'zh-CN', false);
  useMultiRoleConfigStore.getState().setIsBookEligible(true);
  useTTSVoiceListStore.getState().setEdgeVoices([
    { id: 'v1', name: 'Hero', voiceEngine: 'mr_hero', voiceType: 'PUBLIC', lang: 'zh-CN' },
    { id: 'v2', name: 'Heroine', voiceEngine: 'mr_heroine', voiceType: 'PUBLIC', lang: 'zh-CN' },
    { id: 'v3', name: 'English', voiceEngine: 'en_voice', voiceType: 'PUBLIC', lang: 'en-US' },
  ]);
  const config = useMultiRoleConfigStore.getState();
  return { wsTtsHost: config.wsTtsHost, enabled: config.enabled };
}

let root: ReturnType<typeof createRoot> | null = null;

export function mount(): void {
  root?.unmount();
  const host = document.createElement('div');
  document.body.replaceChildren(host);
  root = createRoot(host);
  root.render(
    createElement(MultiRolePlanTab, {
      bookKey: BOOK_KEY,
      playing: false,
      selectedVoice: null,
      onSelectVoice: () => {},
      onSelectPlan: (selection: MultiRoleSelection, playImmediate: boolean) => void chosen.push({ selection, playImmediate }),
    }),
  );
}

export function chosenPlans(): Array<{ planId: string; playImmediate: boolean }> {
  return chosen.map((c) => ({ planId: c.selection.planId, playImmediate: c.playImmediate }));
}

/** Colours at the centres of the left and right halves of an image. */
export async function halves(src: string): Promise<number[][]> {
  const image = new Image();
  image.src = src;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(image, 0, 0);
  const at = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data];
  return [at(canvas.width / 4, canvas.height / 2), at((canvas.width * 3) / 4, canvas.height / 2), at(0, 0)];
}

/** Sends the texts through one run's transform, from the stored mark. */
export async function transform(texts: string[], selection: { planType: 'SMART' | 'CUSTOM'; planId: string }): Promise<Array<string | null>> {
  useMultiRoleConfigStore.getState().setPendingSelection(BOOK_KEY, { ...selection, name: '', previewVoiceId: 'mr_hero' });
  const run = createMultiRoleTransform({ bookKey: BOOK_KEY, runId: 1, currentRunId: () => 1, startPosition: 40 });
  const out: Array<string | null> = [];
  for (const text of texts) out.push(await run(text));
  return out;
}

/** A custom plan whose second avatar answers without CORS. */
export async function avatarWithoutCors(origin: string): Promise<{ url: string | null; cached: string[] }> {
  const plan = {
    planId: 'p-nocors',
    planType: 'CUSTOM',
    previewScripts: [{ voiceAvatar: `${origin}/static/multi-role/avatars/red.png` }, { voiceAvatar: `${origin}/static/multi-role/avatars-nocors/blue.png` }],
  };
  const url = await customPlanAvatar(plan);
  return { url, cached: Object.values(getCache<Record<string, string>>(AVATAR_CACHE_KEY) ?? {}) };
}

/** The picker chose a single voice. */
export async function chooseSingleVoice(): Promise<{ readingEnabled: boolean; selected: unknown }> {
  await clearMultiRoleSelection(BOOK_KEY);
  const config = useBookDataStore.getState().getConfig(BOOK_KEY) as { multiRoleVoicePlans?: { selected?: unknown } } | null;
  return { readingEnabled: useMultiRoleConfigStore.getState().readingEnabled, selected: config?.multiRoleVoicePlans?.selected };
}
