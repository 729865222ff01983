// One reader page's book session: the position saved on every settled
// change, online or not (its upload waits in the outbox for the network),
// and the book closed when the page goes away.
import { registerShutdownTask } from '@/core/bridge';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { translate } from '@/core/i18n';
import { applyLibraryCommand, useSettingsStore } from '@/core/stores';
import type { AppSettings } from '@/core/appService';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import type { ReaderEnv } from './env.ts';
import { createProgressSaver, progressCommandOf, type ProgressSaver } from './progressSaver.ts';
import { flushViewSettingsSaves } from './settingsApply.ts';

export const PROGRESS_DEBOUNCE_MS = 1000;

export interface SessionOptions {
  env: ReaderEnv;
  bookKey: string;
  online?: () => boolean;
}

export class ReaderSession {
  readonly #env: ReaderEnv;
  readonly #key: string;
  readonly #online: () => boolean;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #changedOffline = false;
  #saves: Promise<void> = Promise.resolve();
  #uploading: Promise<void> = Promise.resolve();
  #saver: ProgressSaver | null = null;
  #saverDatabase: string | null = null;
  #closed = false;
  readonly #cleanups: (() => void)[] = [];

  constructor({ env, bookKey, online = () => navigator.onLine }: SessionOptions) {
    this.#env = env;
    this.#key = bookKey;
    this.#online = online;
    const onChange = (e: AppEvent<{ bookKey?: string }>) => {
      if (e.detail?.bookKey === this.#key) this.#schedule();
    };
    const onSync = (e: AppEvent<{ bookKey?: string }>) => {
      if (e.detail?.bookKey === this.#key) void this.#upload();
    };
    const onQuit = () => this.close();
    const onOnline = () => {
      if (!this.#changedOffline) return;
      this.#changedOffline = false;
      void appEventBus.dispatch(AppEvents.syncBookProgress, { bookKey: this.#key });
    };
    const onUnload = () => this.close();
    appEventBus.on(AppEvents.bookProgressChange, onChange);
    appEventBus.on(AppEvents.syncBookProgress, onSync);
    appEventBus.on(AppEvents.quitApp, onQuit);
    window.addEventListener('online', onOnline);
    window.addEventListener('beforeunload', onUnload);
    const unregister = registerShutdownTask(() => this.finish());
    this.#cleanups.push(
      () => appEventBus.off(AppEvents.bookProgressChange, onChange),
      () => appEventBus.off(AppEvents.syncBookProgress, onSync),
      () => appEventBus.off(AppEvents.quitApp, onQuit),
      () => window.removeEventListener('online', onOnline),
      () => window.removeEventListener('beforeunload', onUnload),
      unregister,
    );
  }

  #schedule(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#settled();
    }, PROGRESS_DEBOUNCE_MS);
  }

  // Saved here whether online or not; only the upload waits for the network.
  #settled(): void {
    if (this.#online()) void appEventBus.dispatch(AppEvents.syncBookProgress, { bookKey: this.#key });
    else this.#changedOffline = true;
    this.#saveLocally();
    this.#uploading = this.#upload().catch(() => {});
  }

  #saveLocally(): Promise<void> {
    const state = useReaderStore.getState().getViewState(this.#key);
    const config = useBookDataStore.getState().getConfig(this.#key);
    const settings = useSettingsStore.getState().settings as AppSettings | null;
    if (!state?.isPrimary || !config || !settings) return this.#saves;
    this.#saves = this.#saves
      .then(() => useBookDataStore.getState().saveConfig(this.#env, this.#key, config, settings))
      .catch((error: unknown) => console.error('[reading progress] save failed', error));
    return this.#saves;
  }

  // The position lives in the profile's own store (the config leaves it out),
  // so every profile, the guest's too, gets a saver bound to its database.
  async #currentSaver(): Promise<ProgressSaver> {
    const { databaseName } = await this.#env.getAppService();
    if (!this.#saver || databaseName !== this.#saverDatabase) {
      this.#saverDatabase = databaseName;
      this.#saver = this.#makeSaver(databaseName);
    }
    return this.#saver;
  }

  #makeSaver(databaseName: string): ProgressSaver {
    return createProgressSaver({
      send: (command) => applyLibraryCommand(databaseName, command),
      currentConfig: (key) => useBookDataStore.getState().getConfig(key),
      setProgressUpdatedAt: (key, time) => {
        const config = useBookDataStore.getState().getConfig(key);
        if (config) useBookDataStore.getState().setConfig(key, { ...config, progressUpdatedAt: time });
      },
      onFailure: (error) => {
        console.error('[reading progress] save failed', error);
        void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate('reader_progress_save_failed') });
      },
    });
  }

  async #upload(): Promise<void> {
    const data = useBookDataStore.getState().getBookData(this.#key);
    const command = progressCommandOf(data?.book, this.#key, data?.config);
    if (!command) return;
    const saver = await this.#currentSaver();
    await saver.save(command);
  }

  /** Saves what is pending: the debounced position and the uploads asked for. */
  async finish(): Promise<void> {
    const settingsSaved = flushViewSettingsSaves();
    if (this.#timer) {
      clearTimeout(this.#timer);
      this.#timer = null;
      this.#settled();
    }
    await settingsSaved;
    await this.#saves;
    await this.#uploading;
    await this.#saver?.idle();
  }

  /** Ends read-aloud, saves and lets go of the book's view state. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    console.info('Closing book', { bookKey: this.#key });
    void appEventBus.dispatch(AppEvents.ttsStop, { bookKey: this.#key });
    void this.finish().finally(() => {
      const settings = useSettingsStore.getState().settings as AppSettings | null;
      if (settings) void useSettingsStore.getState().saveSettings(this.#env as never, settings).catch(() => {});
    });
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
    useReaderStore.getState().clearViewState(this.#key);
  }
}
