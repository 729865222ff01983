// A podcast's status card in the chat, after the question that asked for it.
import { Button } from 'antd';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { usePodcastRecordsStore, type PodcastRecord } from '@/core/podcasts';
import type { ChatMessage } from '../types.ts';
import { playPodcast, retryPodcastRecord } from './actions.ts';
import { toggleCardPlayback, useCardPlaybackStore } from './cardPlayback.ts';

export function PodcastCard({ message }: { message: ChatMessage }) {
  const { t } = useT();
  const localId = String(message.podcastLocalId);
  const podcastId = message.podcast?.podcastId;
  // After a reload the monitor may know the podcast under its podcast id only.
  const cached = usePodcastRecordsStore((s) => s.records[localId] ?? (podcastId ? Object.values(s.records).find((r) => r.podcastId === podcastId) : undefined));
  const record = (cached ?? message.podcast) as PodcastRecord | undefined;
  const playing = useCardPlaybackStore((s) => s.playingId === localId);
  if (!record) return null;
  const unavailable = !!record.unavailableCode || message.podcastDeleted;
  return (
    <div
      className="my-2 cursor-pointer rounded-xl border border-gray-200 p-3"
      data-testid="podcast-card"
      data-status={record.status}
      onClick={() => record.playable && !unavailable && void playPodcast(record)}
    >
      <div className="text-sm font-semibold">{t('ai_podcast_broadcast_title')}</div>
      <div className="truncate text-xs opacity-70">{record.title}</div>
      {unavailable ? (
        <div className="text-xs opacity-60">{t('ai_podcast_error_not_found')}</div>
      ) : record.status === 'failed' ? (
        <div className="flex items-center gap-2 text-xs">
          <span>{t('ai_podcast_generation_failed')}</span>
          <Button
            size="small"
            type="link"
            disabled={!record.retryAllowed}
            onClick={(e) => {
              e.stopPropagation();
              void retryPodcastRecord(record);
            }}
          >
            {t('ai_podcast_retry')}
          </Button>
        </div>
      ) : record.playable ? (
        <button
          type="button"
          className="mt-1 flex items-center gap-1 text-xs"
          onClick={(e) => {
            e.stopPropagation();
            void toggleCardPlayback(record);
          }}
          data-testid="podcast-card-play"
        >
          {playing ? <Icon name="pause" /> : <Icon name="play" />}
          {record.status === 'partial' ? t('ai_podcast_generating_progress', { progress: record.generationProgress ?? 0 }) : t('ai_podcast_play')}
        </button>
      ) : (
        <div className="text-xs opacity-60" data-testid="podcast-card-progress">
          {t('ai_podcast_generating_progress', { progress: record.progress ?? 0 })}
        </div>
      )}
    </div>
  );
}
