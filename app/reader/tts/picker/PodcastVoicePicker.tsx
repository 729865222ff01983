// The voice picker as a podcast role opens it: the service's voices, the
// recent and favourite ones and the usable cloned voices; choosing one
// hands it back and closes.
import { Modal, Spin, Tabs } from 'antd';
import { useEffect, useMemo, useState } from 'react';
import { useT } from '@/core/i18n';
import { getVoicePreferences, isUsableClone, preferenceEntryOf, preferenceKey, uniqueVoices, useVoicePreferenceStore, voicesOfEntries, type TTSVoice } from '@/tts';
import { toggleFavoriteVoice, VoiceList } from './shared.tsx';
import { byBookLanguageFirst, emptyFilter, filterVoices, type VoiceFilter } from './filters.ts';
import { usePickerVoices } from './voiceSources.ts';

type Tab = 'plaza' | 'recent' | 'favorite' | 'clone';

/** The voice a podcast role may take: service voices and usable clones, never the computer's own. */
export const podcastVoiceIdOf = (voice: TTSVoice) => voice.voiceId || voice.id;

export interface PodcastVoicePickerProps {
  title: string;
  /** The output language the plaza starts filtered by. */
  language: string;
  selectedId?: string;
  sample: { id: string; progress: number } | null;
  onToggleSample(voice: TTSVoice): void;
  onSelect(voice: TTSVoice): void;
  onClose(): void;
}

export function PodcastVoicePicker({ title, language, selectedId, sample, onToggleSample, onSelect, onClose }: PodcastVoicePickerProps) {
  const { t } = useT();
  const voices = usePickerVoices();
  const favorites = useVoicePreferenceStore((s) => s.favorites);
  const recent = useVoicePreferenceStore((s) => s.recent);
  const [tab, setTab] = useState<Tab>('plaza');
  const [filters, setFilters] = useState<Record<Exclude<Tab, 'clone'>, VoiceFilter>>(() => ({ plaza: emptyFilter(language || null), recent: emptyFilter(), favorite: emptyFilter() }));
  useEffect(() => {
    if (tab === 'recent' || tab === 'favorite') void getVoicePreferences().then((prefs) => prefs.load(tab === 'recent' ? 'recent' : 'favorites').catch(() => undefined));
  }, [tab]);
  const clones = useMemo(() => voices.clones.filter(isUsableClone), [voices.clones]);
  const catalogue = useMemo(() => [...voices.serviceVoices.filter((v) => !v.isCloneVoice), ...clones], [voices.serviceVoices, clones]);
  const favoriteKeys = useMemo(() => new Set(favorites.map(preferenceKey)), [favorites]);
  const isFavorite = (voice: TTSVoice) => {
    const entry = preferenceEntryOf(voice, 0);
    return !!entry && favoriteKeys.has(preferenceKey(entry));
  };

  const rows = (source: TTSVoice[], emptyKey: string, name: Tab) => {
    const filter = name === 'clone' ? null : filters[name];
    let shown = uniqueVoices(filter ? filterVoices(source, filter) : source);
    if (name === 'plaza' && !filter?.lang) shown = byBookLanguageFirst(shown, language);
    return (
      <VoiceList
        testId={`podcast-voice-list-${name}`}
        name={name}
        source={source}
        shown={shown}
        filter={filter}
        bookLang={language}
        emptyKey={emptyKey}
        onFilter={(patch) => filter && name !== 'clone' && setFilters({ ...filters, [name]: { ...filter, ...patch } })}
        selected={(voice) => !!selectedId && podcastVoiceIdOf(voice) === selectedId}
        sampleProgress={(voice) => (sample?.id === podcastVoiceIdOf(voice) ? sample.progress : null)}
        isFavorite={isFavorite}
        onSelect={onSelect}
        onToggleSample={onToggleSample}
        onToggleFavorite={(voice) => void toggleFavoriteVoice(voice, isFavorite(voice), t)}
      />
    );
  };

  const items = [
    { key: 'plaza', label: t('voice_tab_plaza'), children: voices.loaded ? rows(voices.serviceVoices.filter((v) => !v.isCloneVoice), 'voice_empty_available', 'plaza') : <Spin data-testid="voice-loading" /> },
    { key: 'recent', label: t('voice_tab_recent'), children: rows(voicesOfEntries(recent, catalogue), 'voice_empty_recent', 'recent') },
    { key: 'favorite', label: t('voice_tab_favorite'), children: rows(voicesOfEntries(favorites, catalogue), 'voice_empty_favorite', 'favorite') },
    { key: 'clone', label: t('voice_tab_clone'), children: rows(clones, 'voice_empty_clone', 'clone') },
  ];
  return (
    <Modal open title={title} onCancel={onClose} footer={null} width={440} keyboard data-testid="podcast-voice-picker">
      <div className="voice-picker" data-testid="podcast-voice-picker-body">
        <Tabs size="small" activeKey={tab} onChange={(key) => setTab(key as Tab)} items={items} destroyInactiveTabPane />
      </div>
    </Modal>
  );
}
