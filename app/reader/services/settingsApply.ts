// Applying a change of view settings from the drawer: into the global
// settings (every open book re-styled) or into one book's, each save made
// once 400 ms after the last change.
import type { AppSettings } from '@/core/appService';
import { useSettingsStore } from '@/core/stores';
import { readerHooks } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import type { ReaderBookConfig } from '../types.ts';
import type { ReaderEnv } from './env.ts';
import { effectiveViewSettings, type ViewSettings } from './viewSettings.ts';

export const SETTINGS_SAVE_DELAY_MS = 400;

/** One timer per name: the last call within the delay is the one that runs. */
export interface Timers {
  set(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clear(timer: ReturnType<typeof setTimeout>): void;
}
const realTimers: Timers = { set: (run, ms) => setTimeout(run, ms), clear: (timer) => clearTimeout(timer) };

export function createDebouncer(delay = SETTINGS_SAVE_DELAY_MS, timers: Timers = realTimers) {
  const pending = new Map<string, { timer: ReturnType<typeof setTimeout>; run: () => unknown }>();
  return {
    schedule(name: string, run: () => unknown) {
      const old = pending.get(name);
      if (old) timers.clear(old.timer);
      const timer = timers.set(() => {
        pending.delete(name);
        run();
      }, delay);
      pending.set(name, { timer, run });
    },
    /** Runs what waits now (the page is closing); resolves when those runs have ended. */
    flush(): Promise<void> {
      const runs: unknown[] = [];
      for (const [name, { timer, run }] of [...pending]) {
        timers.clear(timer);
        pending.delete(name);
        runs.push(run());
      }
      return Promise.allSettled(runs).then(() => undefined);
    },
    get size() {
      return pending.size;
    },
  };
}

const saves = createDebouncer();
export const flushViewSettingsSaves = () => saves.flush();

const isPdfBook = (key: string) => !!useBookDataStore.getState().getBookData(key)?.bookDoc?.isPDF;
const MODE_KEYS = ['scrolled', 'maxColumnCount'];

function currentSettings(): AppSettings | null {
  return useSettingsStore.getState().settings as AppSettings | null;
}

function saveSettingsLater(env: ReaderEnv): void {
  saves.schedule('settings', () => {
    const settings = currentSettings();
    if (!settings) return undefined;
    return useSettingsStore.getState().saveSettings(env as never, settings).catch((error: unknown) => console.error('Saving the settings failed', error));
  });
}

function saveConfigLater(env: ReaderEnv, key: string, shape: (config: ReaderBookConfig) => ReaderBookConfig): void {
  saves.schedule(`config:${key}`, () => {
    const books = useBookDataStore.getState();
    const config = books.getConfig(key);
    const settings = currentSettings();
    if (!config || !settings) return undefined;
    const next = shape(config);
    books.setConfig(key, next);
    return books.saveConfig(env, key, next, settings).catch((error: unknown) => console.error('Saving the book settings failed', error));
  });
}

function clearHighlightsOnModeChange(change: ViewSettings): void {
  if (!MODE_KEYS.some((k) => k in change)) return;
  const reader = useReaderStore.getState();
  for (const [key, state] of Object.entries(reader.viewStates)) if (state.view) readerHooks().clearSpeechHighlights(state.view, key);
}

/** A change of view settings, global or for `bookKey` only. */
export function applyViewSettingsChange(env: ReaderEnv, bookKey: string, change: ViewSettings): void {
  clearHighlightsOnModeChange(change);
  const settings = currentSettings();
  const { isFontLayoutSettingsGlobal } = useSettingsStore.getState();
  const reader = useReaderStore.getState();
  if (isFontLayoutSettingsGlobal && settings) {
    const globalViewSettings = { ...settings.globalViewSettings, ...change };
    const next = { ...settings, globalViewSettings } as AppSettings;
    useSettingsStore.getState().setSettings(next);
    saveSettingsLater(env);
    for (const key of Object.keys(reader.viewStates)) {
      const pdf = isPdfBook(key);
      reader.setViewSettings(
        key,
        effectiveViewSettings({ globalViewSettings, globalPdfViewSettings: next.globalPdfViewSettings, isGlobal: true, isPDF: pdf }),
      );
      saveConfigLater(env, key, (config) => {
        const global = currentSettings()?.globalViewSettings ?? globalViewSettings;
        const out: ReaderBookConfig = { ...config, viewSettings: { ...global } };
        if (!pdf) delete out.pdfViewSettings;
        return out;
      });
    }
    return;
  }
  const current = reader.getViewSettings(bookKey);
  if (!current) return;
  reader.setViewSettings(bookKey, { ...current, ...change });
  saveConfigLater(env, bookKey, (config) => {
    const view = { ...(useReaderStore.getState().getViewSettings(bookKey) ?? current) };
    if (isPdfBook(bookKey)) {
      delete view.scrolled;
      delete view.maxColumnCount;
    }
    return { ...config, viewSettings: view };
  });
}

/** A page-mode change of a PDF book: the PDF view settings, at zoom 100. */
export function applyPdfModeChange(env: ReaderEnv, bookKey: string, mode: { scrolled: boolean; maxColumnCount: number }): void {
  clearHighlightsOnModeChange(mode);
  const settings = currentSettings();
  const reader = useReaderStore.getState();
  const current = reader.getViewSettings(bookKey);
  if (!current) return;
  if (useSettingsStore.getState().isFontLayoutSettingsGlobal && settings) {
    const next = { ...settings, globalPdfViewSettings: { ...settings.globalPdfViewSettings, ...mode } } as AppSettings;
    useSettingsStore.getState().setSettings(next);
    saveSettingsLater(env);
    for (const key of Object.keys(reader.viewStates)) {
      if (!isPdfBook(key)) continue;
      const view = reader.getViewSettings(key);
      if (view) reader.setViewSettings(key, { ...view, ...mode, zoomLevel: 100 });
    }
    return;
  }
  reader.setViewSettings(bookKey, { ...current, ...mode, zoomLevel: 100 });
  saveConfigLater(env, bookKey, (config) => ({ ...config, pdfViewSettings: { ...(config.pdfViewSettings ?? {}), ...mode } }));
}
