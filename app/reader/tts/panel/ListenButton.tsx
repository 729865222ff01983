// The footer's listen control. Before the book's read-aloud session is there,
// a press waits for it (the control spins meanwhile) and then plays.
import { Button, Spin, Tooltip } from 'antd';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { useSpeechLoadStore, whenSpeechReady } from './loading.ts';
import { sessionOf } from './sessions.ts';

/** A press before the session listens: played as the listen control's press once it does. */
export function pressListenEarly(bookKey: string): void {
  if (useSpeechLoadStore.getState().waiting[bookKey]) return;
  whenSpeechReady(bookKey, () => void sessionOf(bookKey)?.togglePlay());
}

export function ListenButton({ bookKey, onPress }: { bookKey: string; onPress?: () => void }) {
  const { t } = useT();
  const waiting = useSpeechLoadStore((s) => !!s.waiting[bookKey]);
  return (
    <Tooltip title={t('reader_tts_listen')}>
      <Button
        type="text"
        size="small"
        icon={waiting ? <Spin size="small" /> : <Icon name="listen" />}
        aria-label={t('reader_tts_listen')}
        aria-busy={waiting}
        onClick={() => (onPress ? onPress() : pressListenEarly(bookKey))}
        data-testid="tts-open"
        data-state={waiting ? 'busy' : 'ready'}
      />
    </Tooltip>
  );
}
