// The dialog and deletion shared by the "My voices" page and the clone tab.
import { useState } from 'react';
import { appEventBus, AppEvents, type GlobalMessage } from '@/core/events';
import { useT } from '@/core/i18n';
import { useVoiceStore, type CloneVoice } from '@/core/stores';
import type { CloneInitialData } from '@/tts/clones';
import { editingDataOf } from './CloneVoiceList.tsx';

export function useCloneActions(afterDelete?: (voice: CloneVoice) => void) {
  const { t } = useT();
  const [dialog, setDialog] = useState<{ open: boolean; initialData: CloneInitialData | null }>({ open: false, initialData: null });
  const removeVoice = useVoiceStore((s) => s.removeVoice);
  return {
    dialog,
    create: () => setDialog({ open: true, initialData: null }),
    edit: (voice: CloneVoice) => setDialog({ open: true, initialData: editingDataOf(voice) }),
    closeDialog: () => setDialog({ open: false, initialData: null }),
    async remove(voice: CloneVoice) {
      try {
        await removeVoice(voice.voiceId);
        afterDelete?.(voice);
      } catch (error) {
        console.warn('The cloned voice could not be deleted', error);
        void appEventBus.dispatch<GlobalMessage>(AppEvents.globalMessage, { msgType: 'error', content: t('common_operation_failed') });
      }
    },
  };
}
