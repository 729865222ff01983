// The reader's cloned voices, as the service lists them.
import { create } from 'zustand';
import type { ApiEnvelope } from '@/core/net';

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

// The HTTP client loads with the first call, so the stores stay light to import.
export async function listCloneVoices(): Promise<ApiEnvelope<CloneVoice[]>> {
  const { apiClient } = await import('@/core/net');
  return (await apiClient.get('/api/listening/voices/clones/list', { silent: true })) as unknown as ApiEnvelope<CloneVoice[]>;
}

export interface VoiceState {
  voices: CloneVoice[];
  isInitialized: boolean;
  fetchVoices(force?: boolean): Promise<void>;
  setVoices(voices: CloneVoice[]): void;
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
}));

/** Voices whose demo waits to be saved, for the sidebar's badge. */
export const pendingSaveCount = (voices: readonly CloneVoice[]): number => voices.filter((v) => v.status === 4).length;
