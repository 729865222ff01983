import { describe, expect, test } from 'vitest';
import { markUnavailable, mergePodcastStatus, recordFromCreated, recordFromHistory } from './merge.ts';
import { applyPodcastEvent, reconnectDelay } from './stream.ts';
import type { PodcastDetails, PodcastRecord, PodcastStatusEntry } from './types.ts';

const pending: PodcastRecord = { localId: 'l1', podcastId: 'p1', status: 'pending', progress: 10, playable: false, generationProgress: 30 };
const playing: PodcastRecord = { ...pending, status: 'partial', state: 'PLAYABLE_GENERATING', progress: 100, playable: true, cover: 'old.png', durationMs: 9000 };

describe('mergePodcastStatus', () => {
  test.each<[string, PodcastRecord, PodcastStatusEntry, Partial<PodcastRecord>]>([
    ['queued stays pending, progress takes the larger', pending, { state: 'QUEUED', readinessProgress: 5 }, { status: 'pending', progress: 10, playable: false }],
    ['generating moves progress up', pending, { state: 'GENERATING', readinessProgress: 40, generationProgress: 20 }, { status: 'pending', progress: 40, generationProgress: 30 }],
    ['playable-generating turns partial and unread with its cover', pending, { state: 'PLAYABLE_GENERATING', coverUrl: 'c.png' }, { status: 'partial', progress: 100, playable: true, unread: true, cover: 'c.png' }],
    ['the playable flag alone is enough', pending, { state: 'GENERATING', playable: true }, { status: 'partial', playable: true }],
    ['success', playing, { state: 'SUCCESS', generatedDurationMs: 5000 }, { status: 'success', state: 'SUCCESS', durationMs: 9000 }],
    ['FAILED after playable stays SUCCESS', playing, { state: 'FAILED', retryAllowed: true }, { status: 'success', state: 'SUCCESS', playable: true }],
    ['FAILED before playable fails', pending, { state: 'FAILED', retryAllowed: false }, { status: 'failed', retryAllowed: false, playable: false }],
    ['a cover is ignored while not playable', pending, { state: 'GENERATING', coverUrl: 'c.png' }, { cover: undefined }],
  ])('%s', (_name, record, status, expected) => {
    expect(mergePodcastStatus(record, status, 1)).toMatchObject(expected);
  });

  test('a record turning playable loses its unavailable code; ids, book and title follow the status', () => {
    const merged = mergePodcastStatus({ ...pending, unavailableCode: 300002 }, { state: 'SUCCESS', bookId: 'b9', title: 'New', updatedAt: 77 });
    expect(merged.unavailableCode).toBeUndefined();
    expect(merged).toMatchObject({ bookId: 'b9', title: 'New', updatedAt: 77, unread: true });
  });

  test('a created podcast starts pending; a history item is playable and keeps the cached local fields', () => {
    expect(recordFromCreated({ localId: 'm1', title: 'T' }, { podcastId: 'p7', requestId: 'r', state: 'QUEUED' }, 5)).toMatchObject({
      localId: 'm1',
      podcastId: 'p7',
      status: 'pending',
      progress: 0,
      playable: false,
    });
    const cached: PodcastRecord = { ...pending, author: 'A', unread: true, updatedAt: 3 };
    expect(recordFromHistory({ podcastId: 'p1', state: 'SUCCESS', coverUrl: 'x', playableAt: 9 }, cached)).toMatchObject({
      localId: 'l1',
      author: 'A',
      unread: true,
      status: 'success',
      generationProgress: 100,
      progress: 100,
      cover: 'x',
      updatedAt: 3,
    });
    expect(recordFromHistory({ podcastId: 'p2', state: 'PLAYABLE_GENERATING', playableAt: 9 }, undefined)).toMatchObject({ localId: 'p2', status: 'partial', updatedAt: 9 });
  });

  test('marking unavailable drops what made it playable', () => {
    const out = markUnavailable({ ...playing, retryAllowed: true, latestSegmentIndex: 3 }, 300000);
    expect(out).toMatchObject({ unavailableCode: 300000, playable: false, progress: 0, retryAllowed: false });
    expect(out.durationMs).toBeUndefined();
    expect(out.latestSegmentIndex).toBeUndefined();
  });
});

describe('stream events', () => {
  const start: PodcastDetails = {
    segments: [{ segmentIndex: 0, startMs: 0, durationMs: 1000, audioUrl: 'a0' }],
    durationMs: 1000,
    latestSegmentIndex: 0,
    state: 'PLAYABLE_GENERATING',
    generationProgress: 40,
    title: 'T',
    metadataVersion: 2,
  };
  test.each<[string, string, Record<string, unknown>, Partial<PodcastDetails>]>([
    ['SNAPSHOT keeps maxima', 'SNAPSHOT', { state: 'GENERATING', generationProgress: 10, durationMs: 500, latestSegmentIndex: 2 }, { state: 'PLAYABLE_GENERATING', generationProgress: 40, durationMs: 1000, latestSegmentIndex: 2 }],
    ['SNAPSHOT of a finished podcast', 'SNAPSHOT', { state: 'SUCCESS' }, { state: 'SUCCESS' }],
    ['SEGMENT_READY extends to its end', 'SEGMENT_READY', { segment: { segmentIndex: 1, startMs: 1000, durationMs: 800, audioUrl: 'a1' } }, { durationMs: 1800, latestSegmentIndex: 1 }],
    ['an older metadata version is ignored', 'METADATA_UPDATED', { metadataVersion: 1, title: 'Old' }, { title: 'T' }],
    ['a newer metadata version wins', 'METADATA_UPDATED', { metadataVersion: 3, title: 'New', coverUrl: 'c' }, { title: 'New', coverUrl: 'c' }],
    ['GENERATION_PROGRESS keeps maxima', 'GENERATION_PROGRESS', { generationProgress: 70, generatedDurationMs: 200, latestSegmentIndex: 0 }, { generationProgress: 70, durationMs: 1000 }],
    ['GENERATION_FINISHED', 'GENERATION_FINISHED', { durationMs: 5000, latestSegmentIndex: 4, finalAudioUrl: 'f' }, { state: 'SUCCESS', generationProgress: 100, durationMs: 5000, latestSegmentIndex: 4, finalAudioUrl: 'f' }],
    ['HEARTBEAT changes nothing', 'HEARTBEAT', {}, { state: 'PLAYABLE_GENERATING', durationMs: 1000 }],
  ])('%s', (_name, event, data, expected) => {
    expect(applyPodcastEvent(start, { event, data })).toMatchObject(expected);
  });

  test('a segment arriving twice replaces its copy, in index order', () => {
    let details = applyPodcastEvent(start, { event: 'SEGMENT_READY', data: { segment: { segmentIndex: 2, startMs: 2000, durationMs: 10, audioUrl: 'a2' } } });
    details = applyPodcastEvent(details, { event: 'SEGMENT_READY', data: { segment: { segmentIndex: 1, startMs: 1000, durationMs: 10, audioUrl: 'a1' } } });
    details = applyPodcastEvent(details, { event: 'SEGMENT_READY', data: { segment: { segmentIndex: 1, startMs: 1000, durationMs: 10, audioUrl: 'b1' } } });
    expect(details.segments.map((s) => s.audioUrl)).toEqual(['a0', 'b1', 'a2']);
  });

  test.each([
    [0, 0, 1000],
    [1, 0.5, 2250],
    [3, 0.999, 8499],
    [4, 0, 15000],
    [9, 0.2, 15100],
  ])('reconnection after %i failures with jitter %f waits %i ms', (failures, random, expected) => {
    expect(reconnectDelay(failures, () => random)).toBe(expected);
  });
});
