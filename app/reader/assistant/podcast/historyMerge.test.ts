import { describe, expect, test } from 'vitest';
import type { PodcastHistoryItem, PodcastRecord } from '@/core/podcasts';
import type { ChatMessage } from '../types.ts';
import { mergePodcastHistory } from './historyMerge.ts';

const card = (localId: string, podcast: Partial<PodcastRecord>, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  role: 'assistant',
  content: '',
  sessionId: `s-${localId}`,
  sequenceId: `q-${localId}`,
  podcastLocalId: localId,
  podcast: { localId, status: 'pending', progress: 0, playable: false, ...podcast } as never,
  ...extra,
});
const item = (podcastId: string, state: string): PodcastHistoryItem => ({ podcastId, state, bookId: 'b', title: 'T', coverUrl: 'c.png', playableAt: 5, durationMs: 900 }) as PodcastHistoryItem;

describe('the podcast history merged into the chat', () => {
  test('a finished podcast becomes playable under its local id; others stay as they are', () => {
    const question: ChatMessage = { role: 'user', content: 'Generate podcast', localId: 'L1' };
    const messages = [question, card('L1', { podcastId: 'p1', userSessionId: 'us' }), card('L2', { podcastId: 'p2' }), card('L3', {}), card('L4', { podcastId: 'p4' }, { podcastDeleted: true })];
    const merged = mergePodcastHistory(messages, [item('p1', 'SUCCESS'), item('p4', 'SUCCESS')], {});
    expect(merged.changed).toHaveLength(1);
    expect(merged.messages[1]!.podcast).toMatchObject({ localId: 'L1', podcastId: 'p1', status: 'success', playable: true, progress: 100, cover: 'c.png', userSessionId: 'us' });
    expect(merged.messages[1]!.podcast).not.toHaveProperty('raw', expect.anything());
    expect(merged.messages.filter((m, i) => i !== 1)).toEqual(messages.filter((m, i) => i !== 1));
    expect(merged.records.map((r) => r.localId)).toEqual(['L1']);
  });

  test('a record already in that state is not stored again, but still cached', () => {
    const first = mergePodcastHistory([card('L1', { podcastId: 'p1' })], [item('p1', 'PLAYABLE_GENERATING')], {});
    const again = mergePodcastHistory(first.messages, [item('p1', 'PLAYABLE_GENERATING')], {});
    expect(first.messages[0]!.podcast).toMatchObject({ status: 'partial', playable: true });
    expect(again.changed).toEqual([]);
    expect(again.records).toHaveLength(1);
  });
});
