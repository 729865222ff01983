// "My voices": the user's cloned voices, their samples, and the clone dialog.
import { useEffect } from 'react';
import { Button } from 'antd';
import { useT } from '@/core/i18n';
import { useVoiceStore } from '@/core/stores';
import { WithAntdProvider } from '@/core/theme';
import { CloneVoiceList } from '@/app/reader/tts/clones/CloneVoiceList.tsx';
import { useCloneActions } from '@/app/reader/tts/clones/useCloneActions.ts';
import { useSamplePlayer } from '@/app/reader/tts/clones/useSamplePlayer.ts';
import { VoiceCloneModal } from '@/app/reader/tts/clones/VoiceCloneModal.tsx';

export default WithAntdProvider(function Page() {
  const { t } = useT();
  const voices = useVoiceStore((s) => s.voices);
  const sample = useSamplePlayer();
  const actions = useCloneActions();

  useEffect(() => {
    void useVoiceStore.getState().fetchVoices(true);
  }, []);

  return (
    <div className="library-voices-page" data-testid="voices-page" style={{ padding: 24, maxWidth: 720 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 16 }}>
        <h2 style={{ margin: 0 }}>{t('voice_my_voices')}</h2>
        <Button type="primary" data-testid="voice-create" onClick={actions.create}>
          {t('voice_create')}
        </Button>
      </div>
      <CloneVoiceList
        voices={voices}
        playingSample={sample.playing}
        onClick={(voice) => sample.toggle(voice.voiceId, voice.demoAudio)}
        onEdit={actions.edit}
        onSave={actions.edit}
        onDelete={(voice) => void actions.remove(voice)}
      />
      <VoiceCloneModal isOpen={actions.dialog.open} initialData={actions.dialog.initialData} onClose={actions.closeDialog} />
    </div>
  );
});
