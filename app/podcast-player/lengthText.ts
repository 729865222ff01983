// The podcast's length above the slider. Minutes are rounded; a podcast too
// short to round to a minute shows its seconds, so a few seconds never read
// as a minute.
export interface LengthText {
  key: 'ai_podcast_generating_short' | 'ai_podcast_about_minutes' | 'ai_podcast_about_seconds';
  values?: { minutes?: number; seconds?: number };
}

/** Null while the length is not known yet. */
export function podcastLengthText(durationMs: number | null | undefined, generating: boolean): LengthText | null {
  if (generating) return { key: 'ai_podcast_generating_short' };
  if (typeof durationMs !== 'number' || !Number.isFinite(durationMs) || durationMs <= 0) return null;
  const minutes = Math.round(durationMs / 60_000);
  if (minutes >= 1) return { key: 'ai_podcast_about_minutes', values: { minutes } };
  return { key: 'ai_podcast_about_seconds', values: { seconds: Math.max(1, Math.round(durationMs / 1000)) } };
}
