// The profile's podcast records for this browsing session, in session storage,
// with a store the panels read.
import { create } from 'zustand';
import type { PodcastRecord } from './types.ts';

export const RECORD_CACHE_PREFIX = 'aiPodcastRecordsCacheV2:';

export interface PodcastRecordsState {
  profile: string;
  records: Record<string, PodcastRecord>;
}

export const usePodcastRecordsStore = create<PodcastRecordsState>(() => ({ profile: '', records: {} }));

function storage(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

function readStored(profile: string): Record<string, PodcastRecord> {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(RECORD_CACHE_PREFIX + profile) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, PodcastRecord>) : {};
  } catch {
    return {};
  }
}

function write(state: PodcastRecordsState): void {
  try {
    storage()?.setItem(RECORD_CACHE_PREFIX + state.profile, JSON.stringify(state.records));
  } catch {
    // Full or blocked storage: the records stay in memory.
  }
}

/** Loads the cache of `profile`, dropping the one held before. */
export function loadRecordCache(profile: string): Record<string, PodcastRecord> {
  const records = readStored(profile);
  usePodcastRecordsStore.setState({ profile, records });
  return records;
}

export function cachedRecords(): Record<string, PodcastRecord> {
  return usePodcastRecordsStore.getState().records;
}

export function saveRecords(records: readonly PodcastRecord[]): void {
  if (records.length === 0) return;
  const state = usePodcastRecordsStore.getState();
  const next = { ...state.records };
  for (const record of records) next[record.localId] = record;
  const updated = { profile: state.profile, records: next };
  usePodcastRecordsStore.setState(updated);
  write(updated);
}

export function removeRecord(localId: string): void {
  const state = usePodcastRecordsStore.getState();
  if (!(localId in state.records)) return;
  const next = { ...state.records };
  delete next[localId];
  const updated = { profile: state.profile, records: next };
  usePodcastRecordsStore.setState(updated);
  write(updated);
}

export function findRecord(idOrPodcastId: string): PodcastRecord | undefined {
  const records = cachedRecords();
  return records[idOrPodcastId] ?? Object.values(records).find((r) => r.podcastId === idOrPodcastId);
}
