// What a toast or card does: open the player, or retry a failed podcast.
// Kept apart from the assistant so the page-wide toasts load little.
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import {
  clearPodcastToasts,
  CODE_RETRY_UNAVAILABLE,
  mergePodcastStatus,
  podcastErrorCode,
  podcastErrorKey,
  PodcastEvents,
  queryPodcastStatus,
  retryPodcast,
  saveRecords,
  type PodcastRecord,
} from '@/core/podcasts';

const message = (msgType: 'error', content: unknown) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });
const reportError = (error: unknown) => message('error', translate(podcastErrorKey(error)));
const uuid = () => crypto.randomUUID();

/** "Play": read-aloud pauses first, then the player opens. */
export async function playPodcast(record: PodcastRecord): Promise<void> {
  await appEventBus.dispatch(PodcastEvents.ttsPause);
  await appEventBus.dispatch(PodcastEvents.playerOpen, record);
}

/** "Retry": a new request id; 300003 refreshes the status once instead. */
export async function retryPodcastRecord(record: PodcastRecord): Promise<void> {
  if (!record.retryAllowed || !record.podcastId) return;
  await clearPodcastToasts(record.localId, true);
  try {
    const reply = await retryPodcast(record.podcastId, uuid());
    const merged = mergePodcastStatus({ ...record, status: 'pending', state: reply.state ?? 'QUEUED', progress: 0 }, reply);
    saveRecords([merged]);
    void appEventBus.dispatch(PodcastEvents.taskUpdate, [merged]);
    void appEventBus.dispatch(PodcastEvents.taskStart, merged);
  } catch (error) {
    if (podcastErrorCode(error) === CODE_RETRY_UNAVAILABLE) {
      message('error', translate(podcastErrorKey(error)));
      try {
        const [status] = await queryPodcastStatus([record.podcastId]);
        if (status) {
          const merged = mergePodcastStatus(record, status);
          saveRecords([merged]);
          void appEventBus.dispatch(PodcastEvents.taskUpdate, [merged]);
        }
      } catch {
        // The refresh is best effort.
      }
      return;
    }
    reportError(error);
  }
}

