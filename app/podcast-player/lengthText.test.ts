import { describe, expect, test } from 'vitest';
import { podcastLengthText } from './lengthText.ts';

describe('the podcast length text', () => {
  test.each([
    [0, null],
    [Number.NaN, null],
    [400, { key: 'ai_podcast_about_seconds', values: { seconds: 1 } }],
    [3_000, { key: 'ai_podcast_about_seconds', values: { seconds: 3 } }],
    [29_499, { key: 'ai_podcast_about_seconds', values: { seconds: 29 } }],
    [30_000, { key: 'ai_podcast_about_minutes', values: { minutes: 1 } }],
    [59_000, { key: 'ai_podcast_about_minutes', values: { minutes: 1 } }],
    [61_000, { key: 'ai_podcast_about_minutes', values: { minutes: 1 } }],
    [90_000, { key: 'ai_podcast_about_minutes', values: { minutes: 2 } }],
    [15 * 60_000 + 20_000, { key: 'ai_podcast_about_minutes', values: { minutes: 15 } }],
    [3_600_000, { key: 'ai_podcast_about_minutes', values: { minutes: 60 } }],
  ])('%s ms', (ms, expected) => {
    expect(podcastLengthText(ms, false)).toEqual(expected);
  });

  test('a podcast still generating says so whatever its length so far', () => {
    expect(podcastLengthText(3_000, true)).toEqual({ key: 'ai_podcast_generating_short' });
    expect(podcastLengthText(0, true)).toEqual({ key: 'ai_podcast_generating_short' });
  });
});
