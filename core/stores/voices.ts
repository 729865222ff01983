// The reader's cloned voices, as the service lists them.
import { create } from 'zustand';
import { deleteCloneVoice, listCloneVoices, updateCloneVoice } from './cloneApi.ts';

export { listCloneVoices };

export interface CloneVoice {
  voiceId: string;
  ttsId?: string;
  title?: string;
  portrait?: string;
  lang?: string;
  demoAudio?: string;
  /** 1 usable, 2 being generated, 3 failed, 4 demo ready but not saved. */
  status?: number;
}

export interface VoiceState {
  voices: CloneVoice[];
  isInitialized: boolean;
  fetchVoices(force?: boolean): Promise<void>;
  setVoices(voices: CloneVoice[]): void;
  addVoice(voice: CloneVoice): void;
  /** Sends the change when a title or portrait is given, then reloads; failures are raised. */
  updateVoice(voiceId: string, change: { title?: string; portrait?: string }): Promise<void>;
  /** Deletes, then reloads; failures are raised. */
  removeVoice(voiceId: string): Promise<void>;
}

export const useVoiceStore = create<VoiceState>((set, get) => ({
  voices: [],
  isInitialized: false,
  async fetchVoices(force = false) {
    if (get().isInitialized && !force) return;
    try {
      const answer = await listCloneVoices();
      if (String(answer?.code) === '0') set({ voices: Array.isArray(answer.data) ? answer.data : [], isInitialized: true });
      else console.warn('The cloned voices could not be listed', answer?.code);
    } catch (error) {
      console.warn('The cloned voices could not be listed', error);
    }
  },
  setVoices: (voices) => set({ voices }),
  addVoice: (voice) => set({ voices: [voice, ...get().voices] }),
  async updateVoice(voiceId, { title, portrait }) {
    if (title === undefined && portrait === undefined) return;
    const stored = get().voices.find((v) => v.voiceId === voiceId);
    await updateCloneVoice({ voiceId, title: title ?? stored?.title ?? '', portrait: portrait ?? stored?.portrait ?? '' });
    await get().fetchVoices(true);
  },
  async removeVoice(voiceId) {
    await deleteCloneVoice(voiceId);
    await get().fetchVoices(true);
  },
}));

/** Voices whose demo waits to be saved, for the sidebar's badge. */
export const pendingSaveCount = (voices: readonly CloneVoice[]): number => voices.filter((v) => v.status === 4).length;
