// The reader route's start: the local book service, the settings and the
// shelf, each a named stage so a failure says where it stopped.
import { create } from 'zustand';
import type { AppSettings } from '@/core/appService';
import { logger } from '@/core/logging';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import type { ReaderEnv } from '../services/env.ts';

export type BootstrapStatus = 'loading' | 'ready' | 'failed';

export interface BootstrapState {
  status: BootstrapStatus;
  attempt: number;
  start(env: ReaderEnv, bookKey: string): Promise<void>;
}

export const useReaderBootstrapStore = create<BootstrapState>((set, get) => ({
  status: 'loading',
  attempt: 0,
  async start(env, bookKey) {
    const attempt = get().attempt + 1;
    set({ status: 'loading', attempt });
    let stage = 'service';
    try {
      logger.info('reader.bootstrap.started', { bookKey });
      const service = await env.getAppService();
      stage = 'settings';
      logger.info('reader.bootstrap.settings');
      const settings: AppSettings = await service.loadSettings();
      useSettingsStore.getState().setSettings(settings);
      stage = 'library';
      const { library } = useLibraryStore.getState();
      const reuse = library.length > 0 && (!bookKey || library.some((b) => b.hash === bookKey || b.bookId === bookKey));
      logger.info('reader.bootstrap.library', { reuse });
      if (!reuse) useLibraryStore.getState().setLibrary(await service.loadLibraryBooks());
      logger.info('reader.bootstrap.ready');
      if (get().attempt === attempt) set({ status: 'ready' });
    } catch (error) {
      logger.error('reader.bootstrap.failed', { stage, error: String((error as Error)?.message ?? error) });
      if (get().attempt === attempt) set({ status: 'failed' });
    }
  },
}));
