import { Button, Popover } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { useT } from '@/core/i18n';
import { usePickerStore } from '../picker/pickerStore.ts';

/**
 * The voice button of the footer and the popover it opens. The picker inside
 * stays mounted while the popover is shut: it chooses the start voice and
 * answers the panel's questions about it before anyone opens it.
 */
export function VoicePopover({ bookKey, children }: { bookKey: string; children: ReactNode }) {
  const { t } = useT();
  const [open, setOpen] = useState(false);
  const voice = usePickerStore((s) => s.books[bookKey]?.voice ?? null);

  // Clicks inside the book's frame never reach the popover's outside-click check.
  useEffect(() => {
    const close = (event: AppEvent<{ bookKey?: string } | undefined>) => {
      if (event.detail?.bookKey === bookKey) setOpen(false);
    };
    appEventBus.on(AppEvents.voicePickerClose, close);
    return () => appEventBus.off(AppEvents.voicePickerClose, close);
  }, [bookKey]);

  // `fresh`: a shut popover still renders the picker with the panel's props (its
  // playing flag, the service's voice); the trigger would keep its last render.
  const fresh = { fresh: true } as object;
  return (
    <Popover {...fresh} content={<div style={{ width: 440, maxWidth: '90vw', maxHeight: '60vh', overflowY: 'auto' }} data-testid="tts-voice-popover">{children}</div>} trigger="click" placement="top" open={open} onOpenChange={setOpen} forceRender destroyOnHidden={false}>
      <Button
        type="text"
        size="small"
        icon={<Icon name="person-circle" />}
        aria-label={t('reader_tts_voice')}
        aria-expanded={open}
        data-testid="tts-voice-button"
        className="max-w-40"
      >
        <span className="truncate">{voice?.name ?? t('reader_tts_voice')}</span>
      </Button>
    </Popover>
  );
}
