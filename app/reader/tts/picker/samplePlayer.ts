// Voice samples: one at a time per book, on the page's one audio output. A
// service voice plays its sample audio; a system voice speaks its greeting.
import { appEventBus } from '@/core/events';
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import { WebSpeechClient } from '@/tts';
import { isSystemVoice, VOICE_EVENTS, type TTSVoice } from '@/tts';
import { usePickerStore } from './pickerStore.ts';
import { sampleKeyOf } from './sampleKeys.ts';

const PROGRESS_MS = 100;

// The audio library comes with the first sample, not with the reader's page.
let howler: Promise<typeof import('howler')> | null = null;
const loadHowler = () =>
  (howler ??= import('howler').catch((error: unknown) => {
    howler = null;
    throw error;
  }));

export { hasSample, sampleKeyOf } from './sampleKeys.ts';

export class VoiceSamplePlayer {
  readonly outputKey: string;
  #stopCurrent: (() => void) | null = null;
  #unregister: (() => void) | null = null;
  #onHint = (event: { detail: unknown }) => {
    const detail = event.detail as { bookKey?: string; source?: unknown } | undefined;
    if (detail?.source !== this) this.stop();
  };
  #system: WebSpeechClient | null = null;

  constructor(readonly bookKey: string) {
    this.outputKey = `book-voice-preview:${bookKey}`;
  }

  /** Joins the page's audio output and the sample hints; answers how to leave them. */
  attach(): () => void {
    this.#unregister?.();
    this.#unregister = registerAudioOutput(this.outputKey, () => this.stop());
    appEventBus.on(VOICE_EVENTS.voiceHint, this.#onHint);
    return () => this.dispose();
  }

  /** Plays a voice's sample; `onEnd(true)` when it played to its end, `onEnd(false)` when stopped or failed. */
  play(voice: TTSVoice, onEnd?: (completed: boolean) => void): void {
    this.stop();
    const key = sampleKeyOf(voice);
    const store = () => usePickerStore.getState();
    claimAudioOutput(this.outputKey);
    void appEventBus.dispatch(VOICE_EVENTS.voiceHint, { bookKey: this.bookKey, source: this });
    store().setSample(this.bookKey, { key, progress: 0 });
    void appEventBus.dispatch(VOICE_EVENTS.sampleStatus, { bookKey: this.bookKey, status: 'play', voiceId: voice.id });
    const cleanups: (() => void)[] = [];
    let finished = false;
    const finish = (completed: boolean) => {
      if (finished) return;
      finished = true;
      for (const cleanup of cleanups) cleanup();
      if (this.#stopCurrent === stopIt) this.#stopCurrent = null;
      if (store().samples[this.bookKey]?.key === key) store().setSample(this.bookKey, null);
      void appEventBus.dispatch(VOICE_EVENTS.sampleStatus, { bookKey: this.bookKey, status: 'stop', voiceId: voice.id });
      onEnd?.(completed);
    };
    const stopIt = () => finish(false);
    this.#stopCurrent = stopIt;
    if (isSystemVoice(voice)) {
      this.#system ??= new WebSpeechClient();
      // The platform tells nothing of its progress; the ring shows half while it speaks.
      store().setSample(this.bookKey, { key, progress: 0.5 });
      const cancel = this.#system.speakSample(voice, () => finish(true));
      cleanups.push(cancel);
      return;
    }
    let sound: import('howler').Howl | null = null;
    let timer: ReturnType<typeof setInterval> | undefined;
    cleanups.push(() => {
      clearInterval(timer);
      sound?.stop();
      sound?.unload();
    });
    loadHowler().then(
      ({ Howl }) => {
        if (finished) return;
        const playing = new Howl({
          src: [voice.hIntVoiceURL!],
          html5: true,
          onend: () => finish(true),
          onloaderror: (_id, error) => {
            console.warn('[VoicePicker] sample load failed:', error);
            finish(false);
          },
          onplayerror: (_id, error) => {
            console.warn('[VoicePicker] sample play failed:', error);
            finish(false);
          },
        });
        sound = playing;
        timer = setInterval(() => {
          const duration = playing.duration();
          const at = playing.seek();
          if (duration > 0 && typeof at === 'number' && store().samples[this.bookKey]?.key === key) {
            store().setSample(this.bookKey, { key, progress: Math.min(1, at / duration) });
          }
        }, PROGRESS_MS);
        playing.play();
      },
      (error: unknown) => {
        console.warn('[VoicePicker] sample player failed to load:', error);
        finish(false);
      },
    );
  }

  stop(): void {
    const stop = this.#stopCurrent;
    this.#stopCurrent = null;
    stop?.();
  }

  isPlaying(voice: TTSVoice): boolean {
    return usePickerStore.getState().samples[this.bookKey]?.key === sampleKeyOf(voice);
  }

  dispose(): void {
    this.stop();
    this.#unregister?.();
    this.#unregister = null;
    appEventBus.off(VOICE_EVENTS.voiceHint, this.#onHint);
  }
}
