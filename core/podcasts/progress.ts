// Listening progress per podcast, kept in one chat-records entry of the
// profile database; writes are throttled to one a second per podcast.
import { getChatRecord, replaceChatRecord, type ChatMessage } from '@/core/appService';
import { databaseName, getCurrentDatabase, GUEST_DATABASE } from '@/core/db';
import { appEventBus } from '@/core/events';
import { PodcastEvents } from './events.ts';
import type { PodcastProgressEntry } from './types.ts';

export const PROGRESS_RECORD_ID = '__ai_podcast_playback_progress__';
export const PROGRESS_WRITE_INTERVAL_MS = 1000;

const memory = new Map<string, PodcastProgressEntry>();
const lastWrite = new Map<string, number>();
const key = (db: string, podcastId: string) => `${db}\n${podcastId}`;

function isEntry(value: unknown): value is PodcastProgressEntry {
  const e = value as Partial<PodcastProgressEntry> | null;
  return !!e && typeof e.podcastId === 'string' && typeof e.currentTimeMs === 'number';
}

async function storedEntries(db: string): Promise<PodcastProgressEntry[]> {
  try {
    return ((await getChatRecord(db, PROGRESS_RECORD_ID)).content as unknown[]).filter(isEntry);
  } catch {
    return [];
  }
}

/** Puts `entries` in, one per podcast, a stored entry newer than the incoming one kept. */
function mergeEntries(content: readonly ChatMessage[], entries: readonly PodcastProgressEntry[]): ChatMessage[] {
  const byId = new Map<string, PodcastProgressEntry>();
  for (const entry of content as unknown[]) if (isEntry(entry)) byId.set(entry.podcastId, entry);
  for (const entry of entries) {
    const stored = byId.get(entry.podcastId);
    if (!stored || !(stored.updatedAt > entry.updatedAt)) byId.set(entry.podcastId, entry);
  }
  return [...byId.values()] as unknown as ChatMessage[];
}

export async function getPodcastProgress(podcastId: string): Promise<{ currentTimeMs: number; durationMs: number }> {
  const db = getCurrentDatabase();
  const known = memory.get(key(db, podcastId)) ?? (await storedEntries(db)).find((e) => e.podcastId === podcastId);
  return { currentTimeMs: known?.currentTimeMs ?? 0, durationMs: known?.durationMs ?? 0 };
}

export async function savePodcastProgress(podcastId: string, timeMs: number, force = false, durationMs?: number, now = Date.now()): Promise<void> {
  const db = getCurrentDatabase();
  const k = key(db, podcastId);
  const entry: PodcastProgressEntry = {
    podcastId,
    currentTimeMs: Math.max(0, Math.floor(Number.isFinite(timeMs) ? timeMs : 0)),
    durationMs: durationMs ?? memory.get(k)?.durationMs ?? 0,
    updatedAt: now,
  };
  memory.set(k, entry);
  void appEventBus.dispatch(PodcastEvents.playbackProgress, entry);
  if (!force && now - (lastWrite.get(k) ?? -Infinity) < PROGRESS_WRITE_INTERVAL_MS) return;
  lastWrite.set(k, now);
  await replaceChatRecord(db, PROGRESS_RECORD_ID, (content) => mergeEntries(content, [entry]));
}

export function resetPodcastProgress(podcastId: string): Promise<void> {
  return savePodcastProgress(podcastId, 0, true);
}

/** Moves the guest's progress into the account's: newer `updatedAt` wins per podcast. */
export async function migratePodcastProgress(accountDatabase: string): Promise<void> {
  const name = databaseName(accountDatabase);
  if (name === GUEST_DATABASE) return;
  const guest = await storedEntries(GUEST_DATABASE);
  if (guest.length === 0) return;
  await replaceChatRecord(name, PROGRESS_RECORD_ID, (content) => mergeEntries(content, guest));
  const moved = new Set(guest.map((e) => `${e.podcastId}\n${e.updatedAt}`));
  await replaceChatRecord(GUEST_DATABASE, PROGRESS_RECORD_ID, (content) =>
    content.filter((e) => !(isEntry(e) && moved.has(`${e.podcastId}\n${e.updatedAt}`))),
  );
}

export function resetProgressMemoryForTests(): void {
  memory.clear();
  lastWrite.clear();
}
