// Storage keys and small rules of the read-aloud panel.
import type { TTSState } from '../../store/tts.ts';

/** Page cache key of the last read-aloud position of a book. */
export const progressCacheKey = (bookKey: string) => `tts_progress_${bookKey}`;
export const EMOTION_ENABLED_KEY = 'emotionEnhanceEnabled';
export const SETTINGS_BADGE_VIEWED_KEY = 'ssmlSettingBadgeViewed';
export const ELIGIBILITY_CACHE_KEY = 'emotionBookEligibleMap';
export const LISTENING_RECORD_KEY = 'ttsListeningRecord';
export const multiRoleEnabledKey = (bookKey: string) => `multiRoleReadingEnabled:${bookKey}`;

/** Whether the panel must refuse previous/next and show the spinner. */
export function isBusy(state: Pick<TTSState, 'ttsPreload' | 'ttsSentenceLoading' | 'ttsEndpointProbing'>): boolean {
  return state.ttsPreload || state.ttsSentenceLoading || state.ttsEndpointProbing;
}

/** Key of a book's cached eligibility; the languages change the answer, so they are part of it. */
export function eligibilityKey(namespace: 'emotion' | 'multiRole', bookKey: string, supported: readonly string[], bookLang: string): string {
  const langs = [...new Set(supported.map((l) => l.toLowerCase()))].sort().join(',');
  return `${namespace}:${bookKey}:${langs}:${bookLang}`;
}

export interface TTSProgressEntry {
  cfi?: string;
  pageIndex?: number;
  timestamp: number;
}

export function progressEntry(detail: { cfi?: unknown; pageIndex?: unknown }, isPDF: boolean, now: number): TTSProgressEntry | null {
  if (isPDF) return typeof detail.pageIndex === 'number' && Number.isFinite(detail.pageIndex) ? { pageIndex: detail.pageIndex, timestamp: now } : null;
  return typeof detail.cfi === 'string' && detail.cfi ? { cfi: detail.cfi, timestamp: now } : null;
}
