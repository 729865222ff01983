// The shell's updater commands; each goes through the audited call.
import { listen, ShellEvents } from '@/core/bridge';
import { invokeNative } from '@/core/logging';
import type { UpdateCheckReply, UpdateClient, UpdateProgress } from './types.ts';

export const updateClient: UpdateClient = {
  check: (language) => invokeNative<UpdateCheckReply>('check_update', { language: language || 'en' }),
  download: () => invokeNative('download_update'),
  prepareForInstall: () => invokeNative('prepare_for_update'),
  install: () => invokeNative('install_update'),
  async listenProgress(handler) {
    const unlisten = await listen<UpdateProgress>(ShellEvents.updateDownloadProgress, (event) => handler(event.payload));
    return () => {
      void unlisten().catch(() => {});
    };
  },
};
