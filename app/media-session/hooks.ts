// The read-aloud panel's media session and menu-bar subtitle. The panel
// hands in its state and its play/pause action; the hooks speak to the
// platform's media session and, on a Mac desktop build, to the shell.
import { useEffect, useRef } from 'react';
import { listen, isDesktopHost, type Unlisten } from '@/core/bridge';
import { appEventBus, type AppEvent } from '@/core/events';
import { logger } from '@/core/logging';
import { createCallQueue } from './calls.ts';
import { FALLBACK_TITLE, MEDIA_ARTWORK, mediaCommandOutcome, SUBTITLE_OFF, subtitleState, type MediaAction } from './commands.ts';

const nowPlaying = createCallQueue('[TTS media session]');
const subtitle = createCallQueue('[Menu subtitle]');

export interface MediaSessionInput {
  bookKey: string;
  title?: string;
  /** The panel is open and playing or paused. */
  active: boolean;
  playing: boolean;
  /** Presses the panel's play/pause. */
  togglePlay(): Promise<void>;
  /** Refreshes the panel's buttons after a failed command. */
  refresh?(): void;
}

function platformSession(): MediaSession | null {
  return typeof navigator !== 'undefined' && 'mediaSession' in navigator ? navigator.mediaSession : null;
}

export function useTTSMediaSession(input: MediaSessionInput): void {
  const latest = useRef(input);
  latest.current = input;
  const { bookKey, active, playing } = input;
  const title = input.title || FALLBACK_TITLE;

  useEffect(() => {
    if (!active) return;
    const handle = async (action: MediaAction, origin: 'webkit' | 'native') => {
      const current = latest.current;
      const outcome = mediaCommandOutcome(action, current);
      logger.info('tts.media.command_received', { action, origin, accepted: outcome !== 'rejected', playing: current.playing });
      if (outcome === 'rejected') return;
      if (outcome === 'ignored') {
        logger.info('tts.media.command_handled', { action, origin, ignored: true });
        return;
      }
      try {
        await current.togglePlay();
        logger.info('tts.media.command_completed', { action, origin });
      } catch (error) {
        logger.warn('tts.media.command_failed', { action, origin, error: String((error as Error)?.message ?? error) });
        current.refresh?.();
      }
    };
    const session = platformSession();
    session?.setActionHandler('play', () => void handle('play', 'webkit'));
    session?.setActionHandler('pause', () => void handle('pause', 'webkit'));
    let unlisten: Unlisten | null = null;
    let ended = false;
    if (isDesktopHost()) {
      void listen<{ bookKey?: string; action?: string }>('tts-media-command', ({ payload }) => {
        if (payload?.bookKey === latest.current.bookKey && (payload.action === 'play' || payload.action === 'pause')) void handle(payload.action, 'native');
      })
        .then((stop) => (ended ? void stop() : (unlisten = stop)))
        .catch((error: unknown) => console.warn('[TTS media session]', error));
    }
    return () => {
      ended = true;
      void unlisten?.();
      session?.setActionHandler('play', null);
      session?.setActionHandler('pause', null);
      if (session) {
        session.playbackState = 'none';
        session.metadata = null;
      }
      void nowPlaying('update_now_playing', { bookKey: latest.current.bookKey, title: '', active: false, playing: false });
    };
  }, [active, bookKey]);

  useEffect(() => {
    if (!active) return;
    const session = platformSession();
    if (session) {
      if (typeof MediaMetadata !== 'undefined') session.metadata = new MediaMetadata({ title, artist: FALLBACK_TITLE, artwork: [{ ...MEDIA_ARTWORK }] });
      session.playbackState = playing ? 'playing' : 'paused';
    }
    void nowPlaying('update_now_playing', { bookKey, title, active, playing });
  }, [active, playing, bookKey, title]);
}

export interface MenuSubtitleInput {
  bookKey: string;
  speakStatus: string;
  menuBarSubtitleEnabled?: boolean;
  paused: boolean;
  currentSentenceText: string;
  ttsRate?: number;
}

export function useMenuSubtitle(input: MenuSubtitleInput): void {
  const state = subtitleState({ speakStatus: input.speakStatus, menuBarSubtitleEnabled: input.menuBarSubtitleEnabled, paused: input.paused, text: input.currentSentenceText, rate: input.ttsRate });
  const live = useRef(state);
  live.current = state;

  useEffect(() => {
    void subtitle('update_menu_subtitle', { ...state });
  }, [state.enabled, state.paused, state.text, state.rate]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const onBoundary = (event: AppEvent<{ bookKey?: string; text?: string; start?: number; length?: number }>) => {
      const detail = event.detail;
      if (detail?.bookKey !== input.bookKey || !live.current.enabled || live.current.paused) return;
      void subtitle('highlight_menu_subtitle', { text: String(detail.text ?? ''), start: Math.trunc(detail.start ?? 0), length: Math.trunc(detail.length ?? 0) });
    };
    appEventBus.on('tts-subtitle-boundary', onBoundary);
    return () => {
      appEventBus.off('tts-subtitle-boundary', onBoundary);
      void subtitle('update_menu_subtitle', { ...SUBTITLE_OFF });
    };
  }, [input.bookKey]);
}
