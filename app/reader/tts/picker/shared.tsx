// The pieces the read-aloud and the podcast voice pickers share: the filter bar,
// the favourite switch and a tab's list of voices.
import { Empty, Modal, Select } from 'antd';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { getVoicePreferences, isPreferenceEligible, type TTSVoice } from '@/tts';
import { facetsOf, languageOptions, matchesLanguageSearch, type VoiceFilter } from './filters.ts';
import { sampleKeyOf } from './samplePlayer.ts';
import { VoiceRow } from './VoiceRow.tsx';

const message = (msgType: 'success' | 'error', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

/** Adds or removes a favourite; removing asks first. */
export async function toggleFavoriteVoice(voice: TTSVoice, favorite: boolean, t: (key: string) => string): Promise<void> {
  const prefs = await getVoicePreferences();
  if (favorite) {
    const confirmed = await new Promise<boolean>((resolve) =>
      Modal.confirm({ title: t('voice_unfavorite_confirm'), okText: t('common_confirm'), cancelText: t('common_cancel'), onOk: () => resolve(true), onCancel: () => resolve(false) }),
    );
    if (!confirmed) return;
  }
  try {
    const result = await prefs.toggleFavorite(voice);
    if (result === 'added' && !prefs.isGuest) message('success', t('voice_favorite_success'));
  } catch (error) {
    console.warn('[VoicePicker] favourite change failed:', error);
    message('error', t('common_operation_failed'));
  }
}

export function FilterBar({ voices, filter, bookLang, showLanguage, onChange }: { voices: TTSVoice[]; filter: VoiceFilter; bookLang?: string; showLanguage: boolean; onChange(patch: Partial<VoiceFilter>): void }) {
  const { t } = useT();
  const languages = languageOptions(voices, bookLang);
  const facets = facetsOf(voices, filter.lang);
  return (
    <div className="voice-filter-bar" data-testid="voice-filter-bar" style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginBottom: 8 }}>
      {showLanguage && (
        <Select
          size="small"
          showSearch
          data-testid="voice-filter-language"
          style={{ minWidth: 140 }}
          value={filter.lang ?? ''}
          aria-label={t('voice_filter_language')}
          onChange={(lang: string) => onChange({ lang: lang || null, tags: [], scenes: [] })}
          filterOption={(query, option) => {
            const found = languages.find((l) => l.code === option?.value);
            return !found || matchesLanguageSearch(found, found.nameKey ? t(found.nameKey) : '', query);
          }}
          options={[
            { value: '', label: t('voice_filter_all_languages') },
            ...languages.map((l) => ({ value: l.code, label: l.nameKey && t(l.nameKey) !== l.nativeName ? `${t(l.nameKey)} · ${l.nativeName}` : l.nativeName })),
          ]}
        />
      )}
      <Select
        size="small"
        style={{ minWidth: 90 }}
        value={filter.gender ?? ''}
        aria-label={t('voice_filter_gender')}
        onChange={(gender: string) => onChange({ gender: (gender || null) as VoiceFilter['gender'] })}
        options={[
          { value: '', label: t('voice_gender_all') },
          { value: 'female', label: t('voice_gender_female') },
          { value: 'male', label: t('voice_gender_male') },
        ]}
      />
      {facets.tags.length > 0 && (
        <Select size="small" mode="multiple" style={{ minWidth: 110 }} placeholder={t('voice_filter_tags')} value={filter.tags} onChange={(tags: string[]) => onChange({ tags })} options={facets.tags.map((v) => ({ value: v, label: v }))} />
      )}
      {facets.scenes.length > 0 && (
        <Select size="small" mode="multiple" style={{ minWidth: 110 }} placeholder={t('voice_filter_scenes')} value={filter.scenes} onChange={(scenes: string[]) => onChange({ scenes })} options={facets.scenes.map((v) => ({ value: v, label: v }))} />
      )}
    </div>
  );
}

export interface VoiceListProps {
  testId: string;
  /** The tab's name, for the list's label and its facets. */
  name: string;
  source: TTSVoice[];
  shown: TTSVoice[];
  /** Without one, no filter bar. */
  filter: VoiceFilter | null;
  bookLang?: string;
  emptyKey: string;
  onFilter(patch: Partial<VoiceFilter>): void;
  selected(voice: TTSVoice): boolean;
  sampleProgress(voice: TTSVoice): number | null;
  isFavorite(voice: TTSVoice): boolean;
  onSelect(voice: TTSVoice): void;
  onToggleSample(voice: TTSVoice): void;
  onToggleFavorite(voice: TTSVoice): void;
}

export function VoiceList(props: VoiceListProps) {
  const { t } = useT();
  const { name, source, shown, filter } = props;
  return (
    <div data-testid={props.testId}>
      {filter && source.length > 0 && <FilterBar voices={source} filter={filter} bookLang={props.bookLang} showLanguage onChange={props.onFilter} />}
      {shown.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={<span data-testid="voice-empty">{t(props.emptyKey)}</span>} />
      ) : (
        <div role="listbox" aria-label={t(`voice_tab_${name}`)}>
          {shown.map((voice) => (
            <VoiceRow
              key={sampleKeyOf(voice)}
              voice={voice}
              selected={props.selected(voice)}
              sampleProgress={props.sampleProgress(voice)}
              allFacets={name === 'plaza'}
              favorite={isPreferenceEligible(voice) ? props.isFavorite(voice) : null}
              onSelect={() => props.onSelect(voice)}
              onToggleSample={() => props.onToggleSample(voice)}
              onToggleFavorite={() => props.onToggleFavorite(voice)}
            />
          ))}
        </div>
      )}
    </div>
  );
}
