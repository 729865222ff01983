// The podcast service's error codes and the texts they show.

export const PODCAST_ERROR_KEYS: Record<number, string> = {
  100000: 'ai_podcast_error_invalid_params',
  200000: 'ai_podcast_error_login_expired',
  200006: 'ai_podcast_error_forbidden',
  210002: 'ai_podcast_error_book_unavailable',
  300000: 'ai_podcast_error_not_found',
  300001: 'ai_podcast_unavailable_active',
  300002: 'ai_podcast_error_not_playable',
  300003: 'ai_podcast_error_retry_unavailable',
  300004: 'ai_podcast_error_voice_expired',
  300005: 'ai_podcast_error_language_unsupported',
  300006: 'ai_podcast_error_book_not_ready',
  300007: 'ai_podcast_error_request_expired',
};
export const PODCAST_ERROR_FALLBACK_KEY = 'ai_podcast_error_service_unavailable';

export const CODE_DELETED = 300000;
export const CODE_RETRY_UNAVAILABLE = 300003;
/** Codes after which a podcast cannot be played. */
export const UNAVAILABLE_CODES = new Set([200006, 300000, 300002]);

/** A service reply whose `code` was not 0, or a stream's error event. */
export class PodcastServiceError extends Error {
  constructor(
    readonly code: number,
    message = `Podcast service error ${code}`,
  ) {
    super(message);
    this.name = 'PodcastServiceError';
  }
}

/** The error's `code`, else its response's `data.code`; undefined when neither is a number. */
export function podcastErrorCode(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null) return undefined;
  const failure = error as { code?: unknown; response?: { data?: { code?: unknown } } };
  for (const candidate of [failure.code, failure.response?.data?.code]) {
    const code = typeof candidate === 'string' && /^\d+$/.test(candidate) ? Number(candidate) : candidate;
    if (typeof code === 'number' && Number.isFinite(code) && code !== 0) return code;
  }
  return undefined;
}

export function podcastErrorKey(error: unknown): string {
  const code = podcastErrorCode(error);
  return (code !== undefined && PODCAST_ERROR_KEYS[code]) || PODCAST_ERROR_FALLBACK_KEY;
}
