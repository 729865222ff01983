// How service statuses, creation replies and history items become records.
import type { PodcastHistoryItem, PodcastRecord, PodcastRecordStatus, PodcastStatusEntry } from './types.ts';

const ACTIVE_STATES = new Set(['QUEUED', 'GENERATING', 'PLAYABLE_GENERATING']);

export function isActivePodcast(record: PodcastRecord): boolean {
  if (record.state) return ACTIVE_STATES.has(record.state);
  return record.status === 'pending' || record.status === 'partial';
}

const num = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const larger = (a: unknown, b: unknown): number | undefined => {
  const x = num(a);
  const y = num(b);
  if (x === undefined) return y;
  if (y === undefined) return x;
  return Math.max(x, y);
};

export function mergePodcastStatus(record: PodcastRecord, status: PodcastStatusEntry, now = Date.now()): PodcastRecord {
  const playable = !!record.playable || !!status.playable || status.state === 'PLAYABLE_GENERATING' || status.state === 'SUCCESS';
  const state = record.playable && status.state === 'FAILED' ? 'SUCCESS' : (status.state ?? record.state);
  const recordStatus: PodcastRecordStatus =
    state === 'FAILED' ? 'failed' : state === 'SUCCESS' ? 'success' : playable || state === 'PLAYABLE_GENERATING' ? 'partial' : 'pending';
  const merged: PodcastRecord = {
    ...record,
    state,
    status: recordStatus,
    playable,
    progress: playable ? 100 : (larger(record.progress, status.readinessProgress) ?? 0),
    generationProgress: larger(record.generationProgress, status.generationProgress),
    durationMs: larger(record.durationMs, status.generatedDurationMs),
    latestSegmentIndex: larger(record.latestSegmentIndex, status.latestSegmentIndex),
    retryAllowed: status.retryAllowed ?? record.retryAllowed,
    cover: playable ? status.coverUrl || record.cover : record.cover,
    unread: !record.playable && playable ? true : record.unread,
    updatedAt: num(status.updatedAt) ?? now,
    raw: status,
  };
  if (playable) delete merged.unavailableCode;
  if (status.podcastId) merged.podcastId = status.podcastId;
  if (status.requestId) merged.requestId = status.requestId;
  if (status.bookId) merged.bookId = status.bookId;
  if (status.title) merged.title = status.title;
  return merged;
}

/** A created podcast: pending and unplayable until the service says otherwise. */
export function recordFromCreated(extra: Partial<PodcastRecord> & { localId: string }, reply: PodcastStatusEntry, now = Date.now()): PodcastRecord {
  const base: PodcastRecord = {
    ...extra,
    podcastId: reply.podcastId ?? extra.podcastId,
    requestId: reply.requestId ?? extra.requestId,
    bookId: reply.bookId ?? extra.bookId,
    status: 'pending',
    progress: 0,
    playable: false,
    createdAt: num(reply.createdAt) ?? extra.createdAt ?? now,
  };
  return mergePodcastStatus(base, reply, now);
}

export function recordFromHistory(item: PodcastHistoryItem, cached: PodcastRecord | undefined): PodcastRecord {
  const success = item.state === 'SUCCESS';
  return {
    localId: cached?.localId ?? String(item.podcastId),
    podcastId: item.podcastId,
    requestId: cached?.requestId ?? item.requestId,
    bookId: item.bookId ?? cached?.bookId,
    title: item.title ?? cached?.title,
    author: cached?.author,
    sourceBookTitle: cached?.sourceBookTitle,
    sourceBookCover: cached?.sourceBookCover,
    userSessionId: cached?.userSessionId,
    userSequenceId: cached?.userSequenceId,
    unread: cached?.unread,
    latestSegmentIndex: cached?.latestSegmentIndex ?? item.latestSegmentIndex,
    mode: item.mode ?? cached?.mode,
    state: item.state,
    status: success ? 'success' : 'partial',
    progress: 100,
    generationProgress: success ? 100 : item.generationProgress,
    playable: true,
    durationMs: item.durationMs ?? item.generatedDurationMs,
    retryAllowed: item.retryAllowed,
    cover: item.coverUrl,
    createdAt: item.createdAt ?? cached?.createdAt,
    updatedAt: cached?.updatedAt ?? item.playableAt,
    raw: item,
  };
}

/** A record the service no longer offers: deleted, forbidden or not playable. */
export function markUnavailable(record: PodcastRecord, code: number): PodcastRecord {
  const out: PodcastRecord = { ...record, unavailableCode: code, playable: false, progress: 0, retryAllowed: false };
  delete out.durationMs;
  delete out.latestSegmentIndex;
  delete out.audioUrl;
  return out;
}

export function withoutRaw(record: PodcastRecord): PodcastRecord {
  const { raw: _raw, ...rest } = record;
  return rest;
}
