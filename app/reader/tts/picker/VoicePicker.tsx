// The read-aloud voice picker: the service's voices, recent and favourite
// voices, cloned voices, multi-role plans and the computer's own voices.
import { Spin, Tabs } from 'antd';
import { forwardRef, useEffect, useImperativeHandle, useMemo, useRef } from 'react';
import { appEventBus, AppEvents } from '@/core/events';
import { resolvedLanguage, useT } from '@/core/i18n';
import type { MultiRoleSelection } from '@/tts';
import { useMultiRoleConfigStore } from '@/tts';
import { chooseStartVoice, findVoiceById, getVoicePreferences, isSameVoice, preferenceEntryOf, preferenceKey, primaryLanguage, readingLanguage, uniqueVoices, useVoicePreferenceStore, voicesOfEntries, type TTSVoice } from '@/tts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useTTSStore } from '../../store/tts.ts';
import { CloneVoiceTab } from '../clones/CloneVoiceTab.tsx';
import { clearMultiRoleSelection, getMultiRoleSelection, MultiRolePlanTab, refreshMultiRoleEligibility } from '../multiRole/index.ts';
import { toggleFavoriteVoice, VoiceList } from './shared.tsx';
import { byBookLanguageFirst, emptyFilter, filterVoices, initialFilterLang } from './filters.ts';
import { usePickerStore, type FilteredTab, type PickerTab } from './pickerStore.ts';
import { VoiceSamplePlayer, sampleKeyOf } from './samplePlayer.ts';
import { createVoiceSelector } from './selection.ts';
import type { PickerTabProps, VoicePickerHandle, VoicePickerProps } from './types.ts';
import { usePickerVoices } from './voiceSources.ts';

export type * from './types.ts';

const message = (msgType: 'warning', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

export const VoicePicker = forwardRef<VoicePickerHandle, VoicePickerProps>(function VoicePicker(props, ref) {
  const { bookKey, playing, initVoiceId, serverVoiceId, serverVoiceUpdatedAt } = props;
  const { t } = useT();
  const voices = usePickerVoices();
  const bookLang = useTTSStore((s) => s.bookLangs[bookKey]);
  const bookLangIsFallback = useTTSStore((s) => !!s.bookLangFallbacks[bookKey]);
  const ttsVoiceId = useBookDataStore((s) => s.booksData[bookKey]?.config?.ttsVoiceId) as string | undefined;
  const multiRoleAvailable = useMultiRoleConfigStore((s) => s.enabled && s.isBookEligible);
  const book = usePickerStore((s) => s.books[bookKey]);
  const sample = usePickerStore((s) => s.samples[bookKey] ?? null);
  const favorites = useVoicePreferenceStore((s) => s.favorites);
  const recent = useVoicePreferenceStore((s) => s.recent);

  const latest = useRef(props);
  latest.current = props;
  const multiRoleSelection = useRef<MultiRoleSelection | null>(null);
  const started = useRef(false);
  const serverApplied = useRef(false);

  useEffect(() => usePickerStore.getState().ensureBook(bookKey, initialFilterLang(bookLang)), [bookKey, bookLang]);
  // whether the multiRole tab is offered depends on the book and its language
  useEffect(() => void refreshMultiRoleEligibility(bookKey), [bookKey, bookLang]);
  const player = useMemo(() => new VoiceSamplePlayer(bookKey), [bookKey]);
  useEffect(() => player.attach(), [player]);

  const readingLang = readingLanguage(bookLang, bookLangIsFallback, typeof navigator === 'undefined' ? undefined : navigator.language, resolvedLanguage());
  const current = book?.voice ?? null;
  const setCurrent = (voice: TTSVoice) => usePickerStore.getState().setVoice(bookKey, voice);

  // The voice the picker starts with, once the lists are in.
  useEffect(() => {
    if (started.current || !voices.loaded || !book) return;
    const voice = chooseStartVoice({ merged: voices.merged, withClones: voices.withClones, readingLang, initVoiceId, ttsVoiceId });
    if (!voice) return;
    started.current = true;
    setCurrent(voice);
    latest.current.onVoiceReady(voice);
    if (!multiRoleSelection.current) latest.current.onStandardVoiceRestore();
  }, [voices, book, readingLang, initVoiceId, ttsVoiceId]);

  // The service's voice for the book replaces the start voice once.
  useEffect(() => {
    if (!started.current || serverApplied.current || !serverVoiceId) return;
    const voice = findVoiceById(voices.withClones, serverVoiceId);
    if (!voice || primaryLanguage(voice.lang) !== primaryLanguage(readingLang)) return;
    serverApplied.current = true;
    setCurrent(voice);
    latest.current.onChange({ voice, playImmediate: false, serverUpdatedAt: serverVoiceUpdatedAt ?? undefined });
  }, [voices, serverVoiceId, serverVoiceUpdatedAt, readingLang, book?.voice]);

  const select = useMemo(
    () =>
      createVoiceSelector({
        bookLang: () => useTTSStore.getState().bookLangs[bookKey],
        playing: () => latest.current.playing,
        current: () => usePickerStore.getState().books[bookKey]?.voice ?? null,
        setCurrent: (voice) => usePickerStore.getState().setVoice(bookKey, voice),
        stopSamples: () => player.stop(),
        clearMultiRole: () => {
          multiRoleSelection.current = null;
          void clearMultiRoleSelection(bookKey);
        },
        playSample: (voice, onEnd) => player.play(voice, onEnd),
        onChange: (change) => latest.current.onChange(change),
        onPause: () => latest.current.onPause(),
        refuse: (key) => message('warning', t(key)),
        now: () => Date.now(),
      }),
    [bookKey, player, t],
  );

  useImperativeHandle(
    ref,
    () => ({
      getVoice: () => usePickerStore.getState().books[bookKey]?.voice ?? null,
      stopVoicePreview: () => player.stop(),
      reportCurrentVoiceRecent: () => {
        const voice = usePickerStore.getState().books[bookKey]?.voice;
        if (voice) void getVoicePreferences().then((prefs) => prefs.reportRecent(voice)).catch((error: unknown) => console.warn('[VoicePicker] report recent failed:', error));
      },
      getMultiRoleSelection: () => multiRoleSelection.current ?? getMultiRoleSelection(bookKey),
    }),
    [bookKey, player],
  );

  const tab: PickerTab = book?.tab ?? 'plaza';
  useEffect(() => {
    if (tab === 'recent' || tab === 'favorite') void getVoicePreferences().then((prefs) => prefs.load(tab === 'recent' ? 'recent' : 'favorites').catch(() => undefined));
  }, [tab]);
  useEffect(() => {
    if (!multiRoleAvailable && tab === 'multiRole') usePickerStore.getState().setTab(bookKey, 'plaza');
  }, [multiRoleAvailable, tab, bookKey]);

  const favoriteKeys = useMemo(() => new Set(favorites.map(preferenceKey)), [favorites]);
  const isFavorite = (voice: TTSVoice) => {
    const entry = preferenceEntryOf(voice, 0);
    return !!entry && favoriteKeys.has(preferenceKey(entry));
  };

  const toggleFavorite = (voice: TTSVoice) => toggleFavoriteVoice(voice, isFavorite(voice), t);

  const toggleSample = (voice: TTSVoice) => {
    if (player.isPlaying(voice)) player.stop();
    else player.play(voice);
  };

  const tabProps: PickerTabProps = { bookKey, playing, selectedVoice: current, onSelectVoice: select };
  const catalogue = [...voices.serviceVoices, ...voices.clones];

  const list = (name: FilteredTab, source: TTSVoice[], emptyKey: string, options: { sort?: boolean; filterBar?: boolean; loading?: boolean } = {}) => {
    const filter = book?.filters[name];
    if (!filter) return null;
    if (options.loading) return <Spin data-testid="voice-loading" />;
    const withBar = options.filterBar ?? true;
    let shown = filterVoices(uniqueVoices(source), withBar ? filter : emptyFilter());
    if (options.sort && !filter.lang) shown = byBookLanguageFirst(shown, bookLang);
    return (
      <VoiceList
        testId={`voice-list-${name}`}
        name={name}
        source={source}
        shown={shown}
        filter={withBar ? filter : null}
        bookLang={bookLang}
        emptyKey={emptyKey}
        onFilter={(patch) => usePickerStore.getState().setFilter(bookKey, name, patch)}
        selected={(voice) => isSameVoice(current, voice)}
        sampleProgress={(voice) => (sample?.key === sampleKeyOf(voice) ? sample.progress : null)}
        isFavorite={isFavorite}
        onSelect={select}
        onToggleSample={toggleSample}
        onToggleFavorite={(voice) => void toggleFavorite(voice)}
      />
    );
  };

  const systemLanguages = new Set(voices.systemVoices.map((v) => primaryLanguage(v.lang)));
  const items = [
    { key: 'plaza', label: t('voice_tab_plaza'), children: list('plaza', voices.serviceVoices.filter((v) => !v.isCloneVoice), 'voice_empty_available', { sort: true, loading: !voices.loaded }) },
    { key: 'recent', label: t('voice_tab_recent'), children: list('recent', voicesOfEntries(recent, catalogue), 'voice_empty_recent') },
    { key: 'favorite', label: t('voice_tab_favorite'), children: list('favorite', voicesOfEntries(favorites, catalogue), 'voice_empty_favorite') },
    { key: 'clone', label: t('voice_tab_clone'), children: <CloneVoiceTab {...tabProps} /> },
    ...(multiRoleAvailable
      ? [
          {
            key: 'multiRole',
            label: t('voice_tab_multiRole'),
            children: (
              <MultiRolePlanTab
                {...tabProps}
                onSelectPlan={(selection, playImmediate) => {
                  player.stop();
                  multiRoleSelection.current = selection;
                  latest.current.onChange({ multiRolePlan: selection, playImmediate });
                }}
              />
            ),
          },
        ]
      : []),
    {
      key: 'offline',
      label: t('voice_tab_offline'),
      // System voices have no facets; a language choice helps only when they span several.
      children: list('offline', voices.systemVoices, 'voice_empty_available', { filterBar: systemLanguages.size > 1, loading: !voices.webLoaded }),
    },
  ];

  return (
    <div className="voice-picker" data-testid="voice-picker">
      <Tabs size="small" activeKey={tab} onChange={(key) => usePickerStore.getState().setTab(bookKey, key as PickerTab)} items={items} destroyInactiveTabPane />
    </div>
  );
});
