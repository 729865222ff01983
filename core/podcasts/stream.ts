// The generation event stream of one podcast, and how its events change the
// player's copy of the details.
import { APP_NAME_HEADER, PlatformEventSource, type StreamEvent } from '@/core/net';
import { PODCASTS_PATH } from './client.ts';
import { PodcastServiceError } from './errors.ts';
import type { PodcastDetails, PodcastSegment } from './types.ts';

export const PODCAST_EVENT_HEARTBEAT_MS = 180_000;
export const PODCAST_EVENT_TYPES = [
  'SNAPSHOT',
  'SEGMENT_READY',
  'METADATA_UPDATED',
  'GENERATION_PROGRESS',
  'GENERATION_FINISHED',
  'DELETED',
  'HEARTBEAT',
  'ERROR',
] as const;

export interface PodcastStreamEvent {
  event: string;
  id?: string;
  data: Record<string, unknown>;
}

/** Reconnection delay after `failures` failures since the last event. */
export function reconnectDelay(failures: number, random: () => number = Math.random): number {
  return Math.min(15_000, 1000 * 2 ** failures) + Math.floor(random() * 500);
}

function parseData(text: string | undefined): Record<string, unknown> {
  if (text === undefined || text.trim() === '') return {};
  const value: unknown = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new SyntaxError('Podcast event data is not an object');
  return value as Record<string, unknown>;
}

/**
 * Follows the stream until GENERATION_FINISHED or DELETED (resolves), or a
 * failure (rejects: malformed data, a service code, a cut connection). The
 * signal ends it quietly.
 */
export function subscribePodcastEvents(
  podcastId: string,
  afterSegmentIndex: number,
  signal: AbortSignal,
  handler: (event: PodcastStreamEvent) => void,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal.aborted) return resolve();
    const url = `${PODCASTS_PATH}/events/${encodeURIComponent(podcastId)}?${new URLSearchParams({ afterSegmentIndex: String(afterSegmentIndex) })}`;
    let settled = false;
    const finish = (error?: unknown) => {
      if (settled) return;
      settled = true;
      source.close();
      signal.removeEventListener('abort', onAbort);
      if (error === undefined) resolve();
      else reject(error);
    };
    const onAbort = () => finish();
    const onEvent = (raw: StreamEvent) => {
      if (settled || raw.type === 'open') return;
      if (raw.type === 'error' && raw.data === undefined) return finish(raw.cause ?? new Error('Podcast event stream failed'));
      let data: Record<string, unknown>;
      try {
        data = parseData(raw.data);
      } catch (error) {
        return finish(error);
      }
      const code = Number(data.code);
      if (raw.type === 'ERROR' || raw.type === 'error' || (data.code !== undefined && code !== 0)) {
        return finish(new PodcastServiceError(Number.isFinite(code) ? code : 0, String(data.message ?? data.msg ?? 'Podcast event stream error')));
      }
      try {
        handler({ event: raw.type, id: raw.lastEventId || undefined, data });
      } catch (error) {
        return finish(error);
      }
      if (raw.type === 'GENERATION_FINISHED' || raw.type === 'DELETED') finish();
    };
    const source = new PlatformEventSource(url, {
      headers: { 'x-app-name': APP_NAME_HEADER },
      heartbeatTimeout: PODCAST_EVENT_HEARTBEAT_MS,
      onEvent,
    });
    signal.addEventListener('abort', onAbort);
  });
}

const num = (value: unknown): number | undefined => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
const max = (a: number | undefined, b: unknown) => {
  const n = num(b);
  return n === undefined ? a : a === undefined ? n : Math.max(a, n);
};

/** Segments by index, later copies replacing earlier ones, in order. */
export function mergeSegments(current: readonly PodcastSegment[], added: readonly PodcastSegment[]): PodcastSegment[] {
  const byIndex = new Map<number, PodcastSegment>();
  for (const segment of [...current, ...added]) {
    if (segment && Number.isFinite(segment.segmentIndex)) byIndex.set(segment.segmentIndex, segment);
  }
  return [...byIndex.values()].sort((a, b) => a.segmentIndex - b.segmentIndex);
}

/** The details after one stream event; DELETED and HEARTBEAT leave them as they are. */
export function applyPodcastEvent(details: PodcastDetails, event: PodcastStreamEvent): PodcastDetails {
  const d = event.data;
  switch (event.event) {
    case 'SNAPSHOT':
      return {
        ...details,
        state: d.state === 'SUCCESS' ? 'SUCCESS' : 'PLAYABLE_GENERATING',
        generationProgress: max(details.generationProgress, d.generationProgress),
        durationMs: max(details.durationMs, d.durationMs) ?? 0,
        latestSegmentIndex: max(details.latestSegmentIndex, d.latestSegmentIndex) ?? -1,
      };
    case 'SEGMENT_READY': {
      const segment = d.segment as PodcastSegment | undefined;
      if (!segment || !Number.isFinite(segment.segmentIndex)) return details;
      return {
        ...details,
        segments: mergeSegments(details.segments, [segment]),
        durationMs: Math.max(details.durationMs ?? 0, (num(segment.startMs) ?? 0) + (num(segment.durationMs) ?? 0)),
        latestSegmentIndex: Math.max(details.latestSegmentIndex ?? -1, segment.segmentIndex),
      };
    }
    case 'METADATA_UPDATED': {
      const version = num(d.metadataVersion);
      if (version === undefined || version <= (details.metadataVersion ?? -Infinity)) return details;
      return {
        ...details,
        metadataVersion: version,
        title: typeof d.title === 'string' ? d.title : details.title,
        coverUrl: typeof d.coverUrl === 'string' ? d.coverUrl : details.coverUrl,
      };
    }
    case 'GENERATION_PROGRESS':
      return {
        ...details,
        generationProgress: max(details.generationProgress, d.generationProgress),
        durationMs: max(details.durationMs, d.generatedDurationMs) ?? 0,
        latestSegmentIndex: max(details.latestSegmentIndex, d.latestSegmentIndex) ?? -1,
      };
    case 'GENERATION_FINISHED':
      return {
        ...details,
        state: 'SUCCESS',
        generationProgress: 100,
        durationMs: num(d.durationMs) ?? details.durationMs,
        latestSegmentIndex: num(d.latestSegmentIndex) ?? details.latestSegmentIndex,
        finalAudioUrl: typeof d.finalAudioUrl === 'string' ? d.finalAudioUrl : details.finalAudioUrl,
      };
    default:
      return details;
  }
}
