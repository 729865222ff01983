import { Button, Spin, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { useSettingsStore } from '@/core/stores';
import { getCache, setCache } from '@/core/theme';
import { registerAudioOutput } from '@/tts/audioOutput';
import { useMenuSubtitle, useTTSMediaSession } from '@/app/media-session';
import { VoicePicker } from '../picker/VoicePicker.tsx';
import type { VoicePickerHandle } from '../picker/types.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useTTSStore } from '../../store/tts.ts';
import { ErrorReportDialog } from './ErrorReportDialog.tsx';
import { ListenButton } from './ListenButton.tsx';
import { sessionListening } from './loading.ts';
import { backToSentence, trackSentenceInView } from './inViewTracker.ts';
import { ELIGIBILITY_CACHE_KEY, EMOTION_ENABLED_KEY, eligibilityKey, isBusy } from './keys.ts';
import { createPageDeps, listeningClock, loadTTSConfigs, outputKey } from './pageDeps.ts';
import { usePanelStore } from './panelStore.ts';
import { RatePicker } from './RatePicker.tsx';
import { ReadAloudSession } from './session.ts';
import { registerSession } from './sessions.ts';
import { SettingsPopover } from './SettingsPopover.tsx';
import { VoicePopover } from './VoicePopover.tsx';

const EMOTION_LANGUAGES = ['zh', 'zh-CN'];

/** Emotion enhancement: a Chinese novel, not a PDF; the answer is cached per book and languages. */
function useEmotionEligibility(bookKey: string, isPDF: boolean): void {
  const lang = useTTSStore((s) => s.bookLangs[bookKey]);
  const novel = useTTSStore((s) => s.novelBooks[bookKey]);
  useEffect(() => {
    if (!lang) return;
    const key = eligibilityKey('emotion', bookKey, EMOTION_LANGUAGES, lang);
    const map = (getCache<Record<string, boolean>>(ELIGIBILITY_CACHE_KEY) ?? {}) as Record<string, boolean>;
    let eligible: boolean;
    if (isPDF || !EMOTION_LANGUAGES.some((l) => l.toLowerCase() === lang.toLowerCase())) eligible = false;
    else if (novel === undefined) eligible = map[key] === true;
    else {
      eligible = novel;
      setCache(ELIGIBILITY_CACHE_KEY, { ...map, [key]: novel });
    }
    useTTSStore.getState().setIsBookEligible(eligible);
  }, [bookKey, isPDF, lang, novel]);
}

export function ReadAloudPanel({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const picker = useRef<VoicePickerHandle | null>(null);
  const isPDF = useBookDataStore((s) => !!s.booksData[bookKey]?.bookDoc?.isPDF);
  const configLoaded = useBookDataStore((s) => !!s.booksData[bookKey]?.config);
  const lang = useTTSStore((s) => s.bookLangs[bookKey]);
  const open = useTTSStore((s) => s.speakStatus === 'start');
  const busy = useTTSStore(isBusy);
  const playing = usePanelStore((s) => !!s.playing[bookKey]);
  const browsing = usePanelStore((s) => s.browsing[bookKey]);
  const rate = usePanelStore((s) => s.rates[bookKey]);
  const running = usePanelStore((s) => !!s.running[bookKey]);
  const serverVoice = usePanelStore((s) => s.serverVoices[bookKey]);
  const initVoiceId = usePanelStore((s) => s.initVoices[bookKey]);
  const title = useBookDataStore((s) => s.booksData[bookKey]?.book?.title);
  const sentence = useTTSStore((s) => s.currentSentenceText);
  const subtitleOn = useSettingsStore((s) => (s.settings?.globalViewSettings as { ttsConfigs?: { menuBarSubtitleEnabled?: boolean } } | undefined)?.ttsConfigs?.menuBarSubtitleEnabled);

  // Made in the effect so that a remount gets a live session of its own.
  const [session, setSession] = useState<ReadAloudSession | null>(null);
  useEffect(() => {
    const session = new ReadAloudSession(createPageDeps(bookKey, () => picker.current));
    setSession(session);
    session.attach();
    const unregister = registerSession(bookKey, session);
    const unregisterOutput = registerAudioOutput(outputKey(bookKey), () => session.pause());
    const untrack = trackSentenceInView(bookKey, () => !!session.controller && useTTSStore.getState().speakStatus === 'start');
    usePanelStore.getState().setRate(bookKey, session.rate);
    useTTSStore.getState().setEmotionEnhanceEnabled(getCache(EMOTION_ENABLED_KEY) === true);
    listeningClock.recover();
    void loadTTSConfigs();
    // Last: a press that waited for the panel plays now.
    const unlisten = sessionListening(bookKey);
    return () => {
      unlisten();
      untrack();
      unregisterOutput();
      unregister();
      void session.dispose();
      setSession(null);
      useTTSStore.getState().setSpeakStatus('stop');
    };
  }, [bookKey]);
  useEffect(() => {
    if (session && lang && configLoaded) void session.languageKnown();
  }, [lang, configLoaded, session]);
  useEmotionEligibility(bookKey, isPDF);

  const shownRate = rate ?? session?.rate ?? 1;
  useTTSMediaSession({
    bookKey,
    title,
    active: open && running,
    playing,
    togglePlay: async () => session?.togglePlay(),
    refresh: () => usePanelStore.getState().setPlaying(bookKey, session?.controller?.state === 'playing', !!session?.controller),
  });
  useMenuSubtitle({ bookKey, speakStatus: open ? 'start' : 'stop', menuBarSubtitleEnabled: subtitleOn, paused: !playing, currentSentenceText: sentence, ttsRate: shownRate });
  const changeRate = (next: number) => {
    usePanelStore.getState().setRate(bookKey, next);
    session?.setRate(next);
  };

  return (
    <>
      {!open && <ListenButton bookKey={bookKey} onPress={session ? () => void session.togglePlay() : undefined} />}
      {session && open && (
        <div className="relative flex items-center gap-1" data-testid="tts-panel">
          {browsing && (
            <Tooltip title={t('reader_tts_back_to_play')}>
              <Button
                shape="circle"
                size="small"
                className="absolute -top-10 left-1/2 -translate-x-1/2"
                icon={browsing === 'before' ? <Icon name="arrow-up" /> : <Icon name="arrow-down" />}
                aria-label={t('reader_tts_back_to_play')}
                onClick={() => void backToSentence(bookKey, async (text) => session.controller?.highlightSentenceByText(text))}
                data-testid="tts-back-to-play"
              />
            </Tooltip>
          )}
          <Button type="text" size="small" icon={<Icon name="skip-back" />} aria-label={t('reader_tts_prev')} onClick={() => void session.navigate('prev')} data-testid="tts-prev" />
          <Button
            type="text"
            size="small"
            icon={busy ? <Spin size="small" /> : playing ? <Icon name="pause" /> : <Icon name="play" />}
            aria-label={t(playing ? 'reader_tts_pause' : 'reader_tts_play')}
            onClick={() => !busy && void session.togglePlay()}
            data-testid="tts-play"
            data-state={busy ? 'busy' : playing ? 'playing' : 'paused'}
          />
          <Button type="text" size="small" icon={<Icon name="skip-forward" />} aria-label={t('reader_tts_next')} onClick={() => void session.navigate('next')} data-testid="tts-next" />
          <RatePicker rate={shownRate} onChange={changeRate} />
          <VoicePopover bookKey={bookKey}>
            <VoicePicker
              ref={picker}
              bookKey={bookKey}
              playing={playing}
              controller={session.controller}
              initVoiceId={initVoiceId ?? null}
              serverVoiceId={serverVoice?.id ?? null}
              serverVoiceUpdatedAt={serverVoice?.updatedAt ?? null}
              onChange={(change) => void session.voiceChange(change)}
              onPause={() => void session.pause()}
              onVoiceReady={() => void session.voiceReady()}
              onStandardVoiceRestore={() => void session.syncVoiceWithService()}
            />
          </VoicePopover>
          {!isPDF && <SettingsPopover bookKey={bookKey} />}
          <Button type="text" size="small" icon={<Icon name="close" />} aria-label={t('reader_tts_close')} onClick={() => void session.close()} data-testid="tts-close" />
        </div>
      )}
      <ErrorReportDialog />
    </>
  );
}
