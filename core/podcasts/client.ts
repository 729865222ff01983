// The podcast service under /api/reading/podcasts. Every call is silent (the
// page reports errors itself) and any reply whose code is not 0 is thrown.
import { getCurrentDatabase } from '@/core/db';
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';
import { PodcastServiceError } from './errors.ts';
import type { CreatePodcastRequest, PodcastDetails, PodcastHistoryItem, PodcastOptions, PodcastStatusEntry } from './types.ts';

export const PODCASTS_PATH = `${apiBase}/reading/podcasts`;
const quiet = { silent: true } as const;
const idPath = (id: string) => `${PODCASTS_PATH}/${encodeURIComponent(id)}`;

async function data<T>(request: Promise<unknown>): Promise<T> {
  const reply = (await request) as ApiEnvelope<T> | undefined;
  const code = reply?.code;
  if (code !== undefined && code !== null && String(code) !== '0') {
    throw new PodcastServiceError(Number(code), String(reply?.message ?? reply?.msg ?? ''));
  }
  return reply?.data as T;
}

const profile = () => {
  try {
    return getCurrentDatabase();
  } catch {
    return '';
  }
};

// Same request while one is in flight: the one promise.
const inFlight = new Map<string, Promise<unknown>>();
function shared<T>(key: string, run: () => Promise<T>): Promise<T> {
  const running = inFlight.get(key) as Promise<T> | undefined;
  if (running) return running;
  const started = run().finally(() => inFlight.delete(key));
  inFlight.set(key, started);
  return started;
}

export function getPodcastOptions(bookId: string): Promise<PodcastOptions> {
  return data<PodcastOptions>(apiClient.get(`${PODCASTS_PATH}/options`, { params: { bookId }, ...quiet }));
}

export function createPodcast(body: CreatePodcastRequest): Promise<PodcastStatusEntry> {
  return data<PodcastStatusEntry>(apiClient.post(PODCASTS_PATH, body, quiet)).then((d) => d ?? {});
}

export function retryPodcast(podcastId: string, requestId: string): Promise<PodcastStatusEntry> {
  return data<PodcastStatusEntry>(apiClient.post(`${idPath(podcastId)}/retry`, { requestId }, quiet)).then((d) => d ?? {});
}

export async function queryPodcastStatus(podcastIds: readonly string[]): Promise<PodcastStatusEntry[]> {
  const reply = await data<{ statuses?: PodcastStatusEntry[] }>(apiClient.post(`${PODCASTS_PATH}/status/query`, { podcastIds }, quiet));
  return Array.isArray(reply?.statuses) ? reply.statuses : [];
}

export async function getActivePodcasts(): Promise<PodcastStatusEntry[]> {
  const reply = await data<{ statuses?: PodcastStatusEntry[] }>(apiClient.get(`${PODCASTS_PATH}/active`, quiet));
  return Array.isArray(reply?.statuses) ? reply.statuses : [];
}

export function getPodcastHistory(bookId: string, page: { lastId?: string; size: number }): Promise<PodcastHistoryItem[]> {
  const key = JSON.stringify(['history', profile(), bookId, page.lastId ?? '', page.size]);
  return shared(key, async () => {
    const params: Record<string, string | number> = { bookId, size: page.size };
    if (page.lastId) params.lastId = page.lastId;
    const reply = await data<{ items?: PodcastHistoryItem[] }>(apiClient.get(`${PODCASTS_PATH}/history`, { params, ...quiet }));
    return Array.isArray(reply?.items) ? reply.items : [];
  });
}

export async function getPodcastInboxIndicator(bookId: string): Promise<boolean> {
  const reply = await data<{ hasNewPodcast?: boolean }>(apiClient.get(`${PODCASTS_PATH}/inbox/indicator`, { params: { bookId }, ...quiet }));
  return !!reply?.hasNewPodcast;
}

export function getPodcast(podcastId: string): Promise<PodcastDetails> {
  return shared(JSON.stringify(['details', profile(), podcastId]), async () => {
    const details = await data<PodcastDetails>(apiClient.get(idPath(podcastId), quiet));
    return { ...details, segments: Array.isArray(details?.segments) ? details.segments : [] } as PodcastDetails;
  });
}

export async function deletePodcast(podcastId: string): Promise<void> {
  await data<unknown>(apiClient.delete(idPath(podcastId), quiet));
}
