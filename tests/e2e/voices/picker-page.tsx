// The voice picker alone on a page of the test bundle's settings, against the
// fake service reached through the fake shell. What the picker tells its
// panel is recorded in `window.pickerEvents`.
import '@ant-design/v5-patch-for-react-19';
import { Suspense, createRef } from 'react';
import { createRoot } from 'react-dom/client';
import { useAuthStore } from '@/core/auth';
import { appEventBus, AppEvents } from '@/core/events';
import { i18nReady } from '@/core/i18n';
import { useTTSStore } from '@/app/reader/store/tts.ts';
import { VoicePicker, type VoicePickerHandle } from '@/app/reader/tts/picker/VoicePicker.tsx';

declare global {
  interface Window {
    pickerEvents: Array<{ type: string; voiceId?: string; playImmediate?: boolean }>;
    pickerMessages: Array<{ msgType: string; content: unknown }>;
    picker: VoicePickerHandle | null;
    /** Every media element that was asked to play. */
    playedMedia: HTMLMediaElement[];
  }
}

export async function mount({ bookLang = 'en', accountId = null as string | null } = {}): Promise<void> {
  await i18nReady;
  window.playedMedia = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
    if (!window.playedMedia.includes(this)) window.playedMedia.push(this);
    return play.call(this);
  };
  window.pickerEvents = [];
  window.pickerMessages = [];
  appEventBus.on(AppEvents.globalMessage, (e) => void window.pickerMessages.push(e.detail as { msgType: string; content: unknown }));
  if (accountId) useAuthStore.setState({ summary: { accountId } as never });
  useTTSStore.getState().setBookLang('book-1', bookLang, false);
  const ref = createRef<VoicePickerHandle>();
  const host = document.createElement('div');
  document.body.append(host);
  const record = (type: string, voiceId?: string, playImmediate?: boolean) => window.pickerEvents.push({ type, voiceId, playImmediate });
  createRoot(host).render(
    <Suspense fallback={null}>
      <VoicePicker
        ref={ref}
        bookKey="book-1"
        playing={false}
        controller={null}
        onChange={(change) => record('change', change.voice?.id, change.playImmediate)}
        onPause={() => record('pause')}
        onVoiceReady={(voice) => record('ready', voice.id)}
        onStandardVoiceRestore={() => record('standard')}
      />
    </Suspense>,
  );
  Object.defineProperty(window, 'picker', { get: () => ref.current, configurable: true });
}
