// The app-bus events of podcasts.
export const PodcastEvents = {
  taskStart: 'aiPodcastTask:start',
  taskUpdate: 'aiPodcastTask:update',
  taskDelete: 'aiPodcastTask:delete',
  taskStop: 'aiPodcastTask:stop',
  taskRead: 'aiPodcastTask:read',
  toastClear: 'aiPodcastToast:clear',
  inboxRefresh: 'aiPodcastInbox:refresh',
  playerOpen: 'aiPodcastPlayer:open',
  playbackProgress: 'aiPodcastPlaybackProgress',
  entryClicked: 'aiPodcastEntry:clicked',
  ttsPause: 'tts-pause',
  headerVisibility: 'readerHeader:visibility-change',
} as const;

export const PODCAST_OUTPUT_PLAYER = 'ai-podcast-player';
export const PODCAST_OUTPUT_PREVIEW = 'ai-podcast-voice-preview';
export const podcastCardOutput = (localId: string) => `ai-podcast-card:${localId}`;
