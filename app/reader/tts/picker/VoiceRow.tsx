// One voice of the picker: portrait with the sample ring, name, facets and the favourite star.
import { Button, Progress, Tag } from 'antd';
import { useState } from 'react';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { buildSettings } from '@/core/env';
import { avatarUrl, scenesOf, tagsOf, type TTSVoice } from '@/tts';

export interface VoiceRowProps {
  voice: TTSVoice;
  selected: boolean;
  /** Sample progress 0..1 while this voice's sample plays. */
  sampleProgress: number | null;
  /** All facets (plaza) or the first three. */
  allFacets: boolean;
  favorite: boolean | null;
  onSelect(): void;
  onToggleSample(): void;
  onToggleFavorite(): void;
}

function Portrait({ voice }: { voice: TTSVoice }) {
  const [failed, setFailed] = useState(false);
  const src = avatarUrl(voice.avatar, buildSettings().objectStorageHost);
  if (!src || failed) {
    return (
      <span className="voice-row-flag" aria-hidden data-testid="voice-flag">
        {voice.flag ?? <Icon name="speak" size={20} />}
      </span>
    );
  }
  return <img className="voice-row-avatar" src={src} alt="" width={36} height={36} onError={() => setFailed(true)} />;
}

export function VoiceRow({ voice, selected, sampleProgress, allFacets, favorite, onSelect, onToggleSample, onToggleFavorite }: VoiceRowProps) {
  const { t } = useT();
  const facets = [...tagsOf(voice), ...scenesOf(voice)];
  const shown = allFacets ? facets : facets.slice(0, 3);
  const unusableClone = voice.isCloneVoice && voice.status !== 1;
  const playing = sampleProgress !== null;
  return (
    <div
      className={`voice-row${selected ? ' voice-row-selected' : ''}`}
      data-testid="voice-row"
      data-voice-id={voice.id}
      data-selected={selected ? 'true' : 'false'}
      role="option"
      aria-selected={selected}
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onSelect();
        }
      }}
      style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 8px', cursor: 'pointer', borderRadius: 8, background: selected ? 'rgba(107,121,251,0.12)' : undefined }}
    >
      <button
        type="button"
        className="voice-row-sample"
        data-testid="voice-sample"
        data-playing={playing ? 'true' : 'false'}
        aria-label={t(playing ? 'voice_sample_stop' : 'voice_sample_play')}
        onClick={(e) => {
          e.stopPropagation();
          onToggleSample();
        }}
        style={{ position: 'relative', width: 40, height: 40, border: 0, padding: 0, background: 'none', cursor: 'pointer', flex: 'none' }}
      >
        <Portrait voice={voice} />
        {playing && (
          <span data-testid="voice-sample-ring" style={{ position: 'absolute', inset: 0 }}>
            <Progress type="circle" size={40} percent={Math.round(sampleProgress * 100)} showInfo={false} strokeWidth={8} />
          </span>
        )}
      </button>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div className="voice-row-name" style={{ fontWeight: 500 }}>
          {voice.name}
          {voice.langDetail ? <span style={{ opacity: 0.6, marginInlineStart: 6, fontSize: 12 }}>{voice.langDetail}</span> : null}
        </div>
        <div className="voice-row-facets">
          {unusableClone ? (
            <Tag color="orange">{t(`voice_clone_status_${voice.status ?? 2}`)}</Tag>
          ) : (
            shown.map((f) => (
              <Tag key={f} bordered={false}>
                {f}
              </Tag>
            ))
          )}
        </div>
      </div>
      {favorite !== null && (
        <Button
          type="text"
          size="small"
          data-testid="voice-favorite"
          aria-pressed={favorite}
          aria-label={t(favorite ? 'voice_unfavorite' : 'voice_favorite')}
          icon={favorite ? <Icon name="favorite" color="#e5484d" /> : <Icon name="favorite-outline" />}
          onClick={(e) => {
            e.stopPropagation();
            onToggleFavorite();
          }}
        />
      )}
    </div>
  );
}
