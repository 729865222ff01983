// The user's cloned voices with their status and actions, as the "My voices"
// page and the voice picker's clone tab show them.
import { Button, Dropdown, Empty, Modal, Progress } from 'antd';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import type { CloneVoice } from '@/core/stores';
import { languageLabel } from '@/tts/clones';
import './clones.css';

export interface CloneVoiceListProps {
  voices: readonly CloneVoice[];
  /** Highlighted as the voice now chosen. */
  selectedId?: string | null;
  playingSample?: { id: string; progress: number } | null;
  onClick(voice: CloneVoice): void;
  onEdit(voice: CloneVoice): void;
  onSave(voice: CloneVoice): void;
  /** Called once the user confirmed. */
  onDelete(voice: CloneVoice): void;
  /** Asked before the confirmation; false refuses the deletion. */
  canDelete?(voice: CloneVoice): boolean;
}

const STATUS_TEXT: Record<number, string> = { 2: 'voice_generating', 3: 'voice_clone_failed', 4: 'voice_pending_save' };

export function CloneVoiceList({ voices, selectedId, playingSample, onClick, onEdit, onSave, onDelete, canDelete }: CloneVoiceListProps) {
  const { t } = useT();
  const [modal, holder] = Modal.useModal();
  if (voices.length === 0) return <Empty description={t('voice_empty')} data-testid="voice-empty" />;

  const confirmDelete = (voice: CloneVoice) => {
    if (canDelete && !canDelete(voice)) return;
    void modal.confirm({
      title: t('voice_delete_confirm'),
      content: t('voice_delete_warning'),
      okText: t('common_delete'),
      okButtonProps: { danger: true, 'data-testid': 'voice-delete-ok' } as never,
      cancelText: t('common_cancel'),
      onOk: () => onDelete(voice),
    });
  };

  return (
    <div className="voice-list" data-testid="voice-list">
      {holder}
      {voices.map((voice) => {
        const usable = voice.status === 1;
        const ring = playingSample?.id === voice.voiceId ? playingSample.progress : null;
        return (
          <div
            key={voice.voiceId}
            className={`voice-row${selectedId === voice.voiceId ? ' selected' : ''}`}
            data-testid="voice-row"
            data-voice-id={voice.voiceId}
            data-status={voice.status}
          >
            <button type="button" className="voice-row-portrait" disabled={!usable} onClick={() => onClick(voice)} aria-label={voice.title}>
              {voice.portrait ? <img className="voice-row-portrait" src={voice.portrait} alt="" /> : <Icon name="voice" aria-hidden />}
              {ring !== null && <Progress className="voice-row-ring" type="circle" size={46} percent={Math.round(ring * 100)} showInfo={false} />}
            </button>
            <div className="voice-row-title">
              <div data-testid="voice-title">{voice.title}</div>
              <span className="voice-row-lang">{languageLabel(voice.lang)}</span>
            </div>
            {!usable && STATUS_TEXT[voice.status ?? 0] && <span className="voice-row-status">{t(STATUS_TEXT[voice.status ?? 0]!)}</span>}
            {voice.status === 3 && (
              <Button size="small" danger data-testid="voice-delete" onClick={() => confirmDelete(voice)}>
                {t('common_delete')}
              </Button>
            )}
            {voice.status === 4 && (
              <Button size="small" type="primary" data-testid="voice-save" onClick={() => onSave(voice)}>
                {t('common_save')}
              </Button>
            )}
            {usable && (
              <Dropdown
                trigger={['click']}
                menu={{
                  items: [
                    { key: 'edit', icon: <Icon name="edit" size={16} />, label: t('common_edit') },
                    { key: 'delete', icon: <Icon name="delete" size={16} />, label: t('common_delete'), danger: true },
                  ],
                  onClick: ({ key }) => (key === 'edit' ? onEdit(voice) : confirmDelete(voice)),
                }}
              >
                <Button size="small" type="text" icon={<Icon name="more" />} data-testid="voice-menu" />
              </Dropdown>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** The dialog's editing data for a listed voice. */
export const editingDataOf = (voice: CloneVoice) => ({
  id: voice.voiceId,
  name: voice.title,
  status: voice.status,
  avatarUrl: voice.portrait,
  previewUrl: voice.demoAudio,
  language: voice.lang,
});
