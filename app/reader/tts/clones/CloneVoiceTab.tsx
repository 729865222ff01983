// The picker's "clone" tab: the user's cloned voices with create, rename and
// delete. The voice reading now cannot be deleted; deleting the chosen voice
// hands the book to another voice, of the same language where there is one.
import { useEffect } from 'react';
import { Button } from 'antd';
import { appEventBus, AppEvents, type GlobalMessage } from '@/core/events';
import { useT } from '@/core/i18n';
import { useVoiceStore, type CloneVoice } from '@/core/stores';
import { replacementVoice } from '@/tts/clones';
import { cloneToTTSVoice, useTTSVoiceListStore } from '@/tts/voices';
import type { PickerTabProps } from '../picker/types.ts';
import { CloneVoiceList } from './CloneVoiceList.tsx';
import { useCloneActions } from './useCloneActions.ts';
import { VoiceCloneModal } from './VoiceCloneModal.tsx';

export function CloneVoiceTab({ playing, selectedVoice, onSelectVoice }: PickerTabProps) {
  const { t } = useT();
  const voices = useVoiceStore((s) => s.voices);
  const isSelected = (voice: CloneVoice) => !!selectedVoice && (selectedVoice.voiceId ?? selectedVoice.id) === voice.voiceId;

  const actions = useCloneActions((deleted) => {
    if (!isSelected(deleted) || !selectedVoice) return;
    const lists = useTTSVoiceListStore.getState();
    const clones = useVoiceStore.getState().voices.map(cloneToTTSVoice);
    const next = replacementVoice(selectedVoice, [...clones, ...lists.edgeVoices, ...lists.webVoices]);
    if (next) onSelectVoice(next);
  });

  useEffect(() => {
    void useVoiceStore.getState().fetchVoices();
  }, []);

  const canDelete = (voice: CloneVoice) => {
    if (!(playing && isSelected(voice))) return true;
    void appEventBus.dispatch<GlobalMessage>(AppEvents.globalMessage, { msgType: 'warning', content: t('voice_cant_delete_in_use') });
    return false;
  };

  return (
    <div className="clone-voice-tab" data-testid="clone-voice-tab">
      <Button type="dashed" block data-testid="voice-create" onClick={actions.create} style={{ marginBottom: 8 }}>
        {t('voice_create')}
      </Button>
      <CloneVoiceList
        voices={voices}
        selectedId={selectedVoice?.voiceId ?? selectedVoice?.id ?? null}
        onClick={(voice) => onSelectVoice(cloneToTTSVoice(voice))}
        onEdit={actions.edit}
        onSave={actions.edit}
        onDelete={(voice) => void actions.remove(voice)}
        canDelete={canDelete}
      />
      <VoiceCloneModal isOpen={actions.dialog.open} initialData={actions.dialog.initialData} onClose={actions.closeDialog} />
    </div>
  );
}
