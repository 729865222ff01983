// The page's records of AI podcasts and the shapes the service answers.

export type PodcastMode = 'DIALOGUE' | 'DEEP_DIVE';
export type PodcastState = 'QUEUED' | 'GENERATING' | 'PLAYABLE_GENERATING' | 'SUCCESS' | 'FAILED';
export type PodcastRecordStatus = 'pending' | 'partial' | 'success' | 'failed';

export interface PodcastRecord {
  localId: string;
  podcastId?: string;
  requestId?: string;
  bookId?: string;
  title?: string;
  author?: string;
  sourceBookTitle?: string;
  sourceBookCover?: string;
  mode?: PodcastMode;
  languageCode?: string;
  status: PodcastRecordStatus;
  state?: PodcastState;
  progress: number;
  generationProgress?: number;
  playable: boolean;
  durationMs?: number;
  latestSegmentIndex?: number;
  retryAllowed?: boolean;
  cover?: string;
  unread?: boolean;
  unavailableCode?: number;
  userSessionId?: string;
  userSequenceId?: string;
  raw?: unknown;
  createdAt?: number;
  updatedAt?: number;
  audioUrl?: string;
}

export interface PodcastStatusEntry {
  podcastId?: string;
  requestId?: string;
  bookId?: string;
  title?: string;
  coverUrl?: string;
  state?: PodcastState;
  readinessProgress?: number;
  generationProgress?: number;
  playable?: boolean;
  generatedDurationMs?: number;
  latestSegmentIndex?: number;
  retryAllowed?: boolean;
  found?: boolean;
  createdAt?: number;
  updatedAt?: number;
}

export interface PodcastHistoryItem extends PodcastStatusEntry {
  mode?: PodcastMode;
  durationMs?: number;
  playableAt?: number;
}

export interface RoleVoice {
  role: 'HOST' | 'GUEST';
  voiceId: string;
  voiceType: 'PUBLIC' | 'CLONED';
}

export interface PodcastOptions {
  canCreate: boolean;
  unavailableReason?: string;
  modes?: PodcastMode[];
  languages?: string[];
  languageDefaults?: { languageCode: string; modeDefaults?: { mode: PodcastMode; roleVoices?: RoleVoice[] }[] }[];
  preference?: { mode?: PodcastMode; languageCode?: string; roleVoices?: RoleVoice[] };
}

export interface CreatePodcastRequest {
  requestId: string;
  bookId: string;
  sessionId: string;
  sequenceId: string;
  mode: PodcastMode;
  languageCode: string;
  prompt: string;
  roleVoices: RoleVoice[];
}

export interface TextTimestamp {
  text: string;
  bg: number;
  ed: number;
}

export interface PodcastSegment {
  segmentIndex: number;
  startMs: number;
  durationMs: number;
  audioUrl: string;
  text?: string;
  textTimestamps?: TextTimestamp[];
  role?: string;
  speaker?: string;
}

export interface PodcastSpeaker {
  voiceId?: string;
  role?: string;
  avatarUrl?: string;
  [key: string]: unknown;
}

export interface PodcastDetails {
  podcastId?: string;
  segments: PodcastSegment[];
  durationMs: number;
  latestSegmentIndex: number;
  state?: PodcastState;
  generationProgress?: number;
  title?: string;
  coverUrl?: string;
  speakers?: PodcastSpeaker[];
  languageCode?: string;
  bookId?: string;
  finalAudioUrl?: string;
  metadataVersion?: number;
}

export interface PodcastProgressEntry {
  podcastId: string;
  currentTimeMs: number;
  durationMs: number;
  updatedAt: number;
}

export type ToastType = 'playable' | 'failed';

export interface PodcastNotification {
  id: string;
  localId: string;
  toastType: ToastType;
  record: PodcastRecord;
  createdAt: number;
  dismissed: boolean;
}
