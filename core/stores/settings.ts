// The reader's settings as the pages read them.
import { create } from 'zustand';
import type { LocalBookServiceEnv, Settings } from './service.ts';

export interface SettingsState {
  settings: Settings | null;
  isFontLayoutSettingsGlobal: boolean;
  setSettings(settings: Settings | null): void;
  saveSettings(env: LocalBookServiceEnv, settings: Settings): Promise<void>;
  setFontLayoutSettingsGlobal(global: boolean): void;
}

export const useSettingsStore = create<SettingsState>((set) => ({
  settings: null,
  isFontLayoutSettingsGlobal: true,
  setSettings: (settings) => set({ settings }),
  async saveSettings(env, settings) {
    const service = await env.getAppService();
    await service.saveSettings(settings);
    set({ settings });
  },
  setFontLayoutSettingsGlobal: (isFontLayoutSettingsGlobal) => set({ isFontLayoutSettingsGlobal }),
}));
