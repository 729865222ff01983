// The full-window podcast player: book card, subtitles, slider and controls.
import { Slider } from 'antd';
import { useEffect, useRef } from 'react';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { openPodcastBook } from './openBook.ts';
import { usePodcastVoicesStore } from './voices.ts';
import { RatePicker } from '@/app/reader/tts/panel/RatePicker.tsx';
import { podcastLengthText } from './lengthText.ts';
import { formatClock, podcastPlayer, usePodcastPlayerStore } from './playerStore.ts';

const PLAYER_Z = 1100;

function Avatars() {
  const speakers = usePodcastPlayerStore((s) => s.details?.speakers ?? []);
  const voices = usePodcastVoicesStore((s) => s.options);
  return (
    <div className="flex justify-center gap-3" data-testid="podcast-avatars">
      {speakers.map((speaker, i) => {
        const voice = voices.find((v) => v.voiceId === speaker.voiceId || v.aliases?.includes(String(speaker.voiceId)));
        const src = voice?.avatar || speaker.avatarUrl;
        return <ServiceImage key={i} address={src} className="h-14 w-14 rounded-full object-cover" fallback={<div className="h-14 w-14 rounded-full bg-white/20" />} />;
      })}
    </div>
  );
}

function Subtitles() {
  const { groups, currentCue, subtitleMode } = usePodcastPlayerStore();
  const current = groups.findIndex((g) => currentCue >= g.firstCue && currentCue <= g.lastCue);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (subtitleMode !== 'transcript' || current < 0) return;
    list.current?.querySelector(`[data-group="${current}"]`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }, [current, subtitleMode]);
  if (subtitleMode === 'focus') {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-6 px-8 transition-opacity duration-150" data-testid="podcast-focus">
        <Avatars />
        <p className="text-center text-2xl font-semibold leading-relaxed" data-testid="podcast-subtitle">
          {groups[current]?.text ?? ''}
        </p>
      </div>
    );
  }
  return (
    <div ref={list} className="flex-1 space-y-3 overflow-y-auto px-8 py-4 transition-opacity duration-150" data-testid="podcast-transcript">
      {groups.map((group, i) => (
        <p
          key={i}
          data-group={i}
          className={`cursor-pointer text-lg ${i === current ? 'font-semibold text-white' : i < current ? 'text-white/40' : 'text-white/70'}`}
          onClick={() => podcastPlayer.seek(group.start)}
        >
          {group.text}
        </p>
      ))}
    </div>
  );
}

export function PodcastPlayer() {
  const { t } = useT();
  const { open, closing, record, details, playing, currentMs, rate, subtitleMode, loading, waiting, segmentIndex, stopped, ended } = usePodcastPlayerStore();
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') podcastPlayer.close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  if (!open) return null;
  const duration = details?.durationMs ?? 0;
  const length = podcastLengthText(details?.durationMs, details?.state === 'PLAYABLE_GENERATING');
  return (
    <div
      className={`fixed inset-0 flex flex-col bg-neutral-900 text-white transition-all duration-[620ms] ${closing ? 'translate-y-full opacity-0' : ''}`}
      style={{ zIndex: PLAYER_Z }}
      data-testid="podcast-player"
      data-state={waiting ? 'waiting' : stopped ? 'stopped' : ended ? 'ended' : playing ? 'playing' : 'paused'}
      data-segment={segmentIndex}
    >
      <div className="flex items-center gap-3 p-4">
        <button
          type="button"
          className="flex flex-1 items-center gap-3 rounded-xl bg-white/10 p-2 text-left"
          onClick={() => void openPodcastBook(record)}
          data-testid="podcast-book-card"
        >
          <ServiceImage address={record?.sourceBookCover} className="h-12 w-9 rounded object-cover" />
          <span className="min-w-0">
            <span className="block text-xs opacity-60">{t('ai_podcast_generate_based_on')}</span>
            <span className="block truncate">{record?.sourceBookTitle ?? ''}</span>
          </span>
        </button>
        <button type="button" aria-label={t('common_close')} onClick={() => podcastPlayer.close()} data-testid="podcast-close">
          <Icon name="close" size={24} />
        </button>
      </div>
      <div className="px-8">
        <h2 className="text-xl font-semibold" data-testid="podcast-title">
          {details?.title ?? record?.title ?? ''}
        </h2>
        <div className="text-sm opacity-60" data-testid="podcast-length">
          {length ? t(length.key, length.values) : ''}
        </div>
      </div>
      {loading ? <div className="flex-1" /> : <Subtitles />}
      <div className="space-y-2 p-6">
        <Slider min={0} max={Math.max(0.1, duration / 1000)} step={0.1} value={currentMs / 1000} tooltip={{ open: false }} onChange={(v) => podcastPlayer.seek(Number(v) * 1000)} />
        <div className="flex justify-between text-xs opacity-60">
          <span data-testid="podcast-time">{formatClock(currentMs)}</span>
          <span>{formatClock(duration)}</span>
        </div>
        <div className="flex items-center justify-center gap-6">
          <div data-testid="podcast-rate">
            <RatePicker rate={rate} onChange={(next) => podcastPlayer.setRate(next)} zIndex={PLAYER_Z + 10} color="#fff" />
          </div>
          <button type="button" aria-label="previous" onClick={() => podcastPlayer.stepGroup(-1)}>
            <Icon name="skip-back" size={22} />
          </button>
          <button type="button" className="rounded-full bg-white p-3 text-black" aria-label={playing ? 'pause' : 'play'} onClick={() => podcastPlayer.toggle()} data-testid="podcast-toggle">
            {playing ? <Icon name="pause" size={26} /> : <Icon name="play" size={26} />}
          </button>
          <button type="button" aria-label="next" onClick={() => podcastPlayer.stepGroup(1)}>
            <Icon name="skip-forward" size={22} />
          </button>
          <button type="button" className="rounded bg-white/10 px-2 py-1 text-sm" onClick={() => podcastPlayer.toggleSubtitleMode()} data-testid="podcast-subtitle-mode">
            {subtitleMode === 'focus' ? t('ai_podcast_transcript') : t('ai_podcast_focus')}
          </button>
        </div>
      </div>
    </div>
  );
}
