// The service's podcast history merged into a chat's stored podcast
// messages: a podcast that became playable while the program was closed is
// no longer active, so only the history brings its state back.
import { cachedRecords, recordFromHistory, type PodcastHistoryItem, type PodcastRecord } from '@/core/podcasts';
import type { ChatMessage } from '../types.ts';

export interface HistoryMerge {
  messages: ChatMessage[];
  /** The podcast messages whose record changed, to be stored. */
  changed: ChatMessage[];
  records: PodcastRecord[];
}

const sameState = (a: PodcastRecord | undefined, b: PodcastRecord) =>
  !!a && a.status === b.status && a.state === b.state && a.playable === b.playable && a.generationProgress === b.generationProgress && a.durationMs === b.durationMs && a.cover === b.cover;

export function mergePodcastHistory(messages: readonly ChatMessage[], items: readonly PodcastHistoryItem[], cache: Readonly<Record<string, PodcastRecord>> = cachedRecords()): HistoryMerge {
  const byId = new Map(items.filter((i) => i?.podcastId).map((i) => [String(i.podcastId), i]));
  const changed: ChatMessage[] = [];
  const records: PodcastRecord[] = [];
  const next = messages.map((message) => {
    const stored = message.podcast as PodcastRecord | undefined;
    const item = message.podcastLocalId && !message.podcastDeleted && stored?.podcastId ? byId.get(String(stored.podcastId)) : undefined;
    if (!item || !stored) return message;
    const localId = String(message.podcastLocalId);
    const record = recordFromHistory(item, { ...stored, ...cache[localId], localId });
    records.push(record);
    if (sameState(stored, record)) return message;
    const updated = { ...message, podcast: { ...record, raw: undefined } };
    changed.push(updated);
    return updated;
  });
  return { messages: next, changed, records };
}
